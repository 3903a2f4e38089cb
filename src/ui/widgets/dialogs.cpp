/*
 * Asks a question in a dialog over a widget and delivers the answer through a coroutine. Each show
 * function awaits a helper that supplies the texts, and askOver shows the dialog, waits for its
 * finished signal and schedules its deletion. The result is compared with the buttons' places in
 * their list, counted from 0, so reordering buttons means changing those comparisons too.
 */
#include "ui/widgets/dialogs.h"

#include "ui/widgets/overlaydialog.h"

#include <QCoroSignal>
#include <QPointer>

namespace torrelin {

namespace {

// The texts and buttons are taken by value, so the coroutine frame holds its own copies while it
// is suspended.
QCoro::Task<int> askOver(QWidget* over, QString title, QString text, QList<OverlayDialog::Button> buttons,
                         bool dismissible) {
    if (!over) {
        // -1 matches no button, so callers treat it as no answer.
        co_return -1;
    }
    QPointer<OverlayDialog> dialog = new OverlayDialog(title, text, buttons, over, dismissible);
    dialog->show();
    dialog->setFocus();
    // The dialog always finishes: on an answer, on Escape or when it is torn down.
    const int result = co_await qCoro(dialog.data(), &OverlayDialog::finished);
    // The parent may have destroyed the dialog during the wait; the QPointer is null then.
    if (dialog) {
        dialog->deleteLater();
    }
    co_return result;
}

// Built outside the coroutines: g++ 12 cannot keep string literal temporaries in a frame.
QCoro::Task<int> askTrayHint(QWidget* over) {
    return askOver(over, QStringLiteral("Torrelin продолжит работать"),
                   QStringLiteral("Значок — у часов справа внизу (может прятаться под стрелкой ^). Выйти "
                                  "полностью — правый клик по значку → «Выход»."),
                   {{QStringLiteral("Выйти совсем"), false}, {QStringLiteral("Понятно"), true}}, false);
}

QCoro::Task<int> askImportOver(QWidget* over, const ImportQuestion& q) {
    const QString what =
        q.host.isEmpty() ? QStringLiteral("Код ") + q.masked : QStringLiteral("Ссылка ") + q.masked;
    return askOver(over, QStringLiteral("Заменить подписку?"),
                   what + QStringLiteral(" заменит подписку на этом устройстве."),
                   {{QStringLiteral("Отмена"), false}, {QStringLiteral("Заменить"), true}}, true);
}
} // namespace

QCoro::Task<std::optional<CloseChoice>> showTrayHintDialog(QWidget* over) {
    const int answer = co_await askTrayHint(over);
    if (answer == 0) {
        co_return CloseChoice::exit;
    }
    if (answer == 1) {
        co_return CloseChoice::tray;
    }
    co_return std::nullopt;
}

QCoro::Task<bool> showImportDialog(QWidget* over, ImportQuestion question) {
    const int answer = co_await askImportOver(over, question);
    co_return answer == 1;
}

} // namespace torrelin
