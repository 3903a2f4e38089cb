/*
 * Shows an available update as a banner, a settings card or a blocking dialog, and runs the check
 * and install coroutines behind them. The banner and the card choose between offer and progress
 * once, in their constructors, from the controller's state. The blocking dialog instead builds its
 * contents anew when the controller signals a change, and closes once no mandatory update is left.
 * A press on an update button leads to the controller's install; an error comes back as a toast,
 * or as a note inside the blocking dialog. Widgets are held through QPointer across waits, since
 * they can be destroyed meanwhile.
 */
#include "ui/widgets/updateprompt.h"

#include "core/base/async.h"
#include "ui/format.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/overlaydialog.h"
#include "ui/widgets/textbox.h"
#include "ui/widgets/textpaint.h"

#include <QApplication>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace torrelin {

namespace {

// Notes made only of whitespace come out empty and count as no notes: " \n" gives the banner its
// stock line and leaves the notes block out of the settings card.
QString trimmedNotes(const UpdateInfo& info) {
    return info.notes.trimmed();
}

QString offerTitle(const UpdateInfo& info) {
    return QStringLiteral("Доступна версия ") + info.version;
}

TextStyle progressStyle() {
    return AppText::m(Colors::cyanPale, 12);
}

} // namespace

// Either sign is enough, so an install can count as running while there is no progress value yet;
// code that shows the fraction must accept an empty one. Presence is tested, not size: a progress
// of 0 also counts as running.
bool updateRunning(AppController& controller) {
    return controller.updates().installing() || controller.status().state().updateProgress.has_value();
}

// The context only decides whether a failure is shown: with a null context the install still
// starts, but its error is dropped. After the wait the raw controller pointer is used only while
// the context lives.
QCoro::Task<void> startUpdate(QPointer<QWidget> context, AppController* controller) {
    const std::optional<QString> error = co_await controller->updates().install();
    if (error && context) {
        controller->notices().setToast(*error);
    }
}

// Unlike startUpdate this reports both outcomes, a found version or none, but stays silent if the
// context was destroyed during the check.
QCoro::Task<void> checkUpdateNow(QPointer<QWidget> context, AppController* controller) {
    const std::optional<UpdateInfo> found = co_await controller->updates().check();
    if (!context) {
        co_return;
    }
    controller->notices().setToast(found ? QStringLiteral("Доступна версия ") + found->version
                                         : QStringLiteral("Новых версий не нашли"));
}

// --- banner ---

UpdateBanner::UpdateBanner(AppController& controller, const UpdateInfo& info, QWidget* parent)
    : Tappable(parent), _c(controller), _info(info), _running(updateRunning(controller)),
      _fraction(controller.status().state().updateProgress) {
    setObjectName(QStringLiteral("update-banner"));
    setPressScale(0.99);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Settled once from the state at construction. A banner built while idle has a button and no
    // bar, so an install that starts later needs a new banner to show its progress.
    if (_running) {
        // A running update is shown, not offered: the card takes no press.
        _progress = new ThinProgress(_fraction, this);
        _progress->setObjectName(QStringLiteral("update-progress"));
        setAccessibleName(updateProgressLabel(_fraction));
        return;
    }
    AppController* c = &_c;
    const QPointer<QWidget> self(this);
    // The action keeps its own copy of the info, as the constructor's argument is only a
    // reference. If the banner is gone, a null window is passed and showUpdateDetails ends at
    // once.
    setTapAction(
        [self, c, info] { launch(showUpdateDetails(self ? self->window() : nullptr, c, info), {}); });
    _button = new PrimaryButton(
        QStringLiteral("Обновить"), {},
        [self, c] {
            // The card is rebuilt as the install reports; the window it sits in answers.
            launch(startUpdate(self ? self->window() : nullptr, c), QStringLiteral("update"));
        },
        StatePalette::calm(), Pieces::bannerButtonHeight, 13.5, this);
    _button->setObjectName(QStringLiteral("update-now"));
    _button->setFixedWidth(Pieces::bannerButtonWidth);
    setAccessibleName(titleText());
}

QString UpdateBanner::titleText() const {
    return _running ? updateProgressLabel(_fraction) : offerTitle(_info);
}

// The banner always has a second line, so missing notes are replaced by a stock phrase; UpdateCard
// leaves its notes out instead.
QString UpdateBanner::notesText() const {
    const QString notes = trimmedNotes(_info);
    return notes.isEmpty() ? QStringLiteral("Исправления и улучшения") : notes;
}

// The height is the same for every width, because the texts are cut to one line each rather than
// wrapped.
int UpdateBanner::heightForWidth(int) const {
    return Pieces::bannerHeight;
}

QSize UpdateBanner::sizeHint() const {
    return {Metrics::windowWidth - 40, Pieces::bannerHeight};
}

void UpdateBanner::resizeEvent(QResizeEvent* event) {
    // No layout places the button and the bar. This offset must stay equal to the text's x in
    // paintContent (padding, tile, 12 px), or the bar no longer starts under the title.
    const double textX = Pieces::bannerPadding + Pieces::bannerTile + 12;
    if (_button) {
        _button->move(width() - Pieces::bannerPadding - _button->width(),
                      (Pieces::bannerHeight - Pieces::bannerButtonHeight) / 2 - 2);
    }
    if (_progress) {
        _progress->setGeometry(int(textX), Pieces::bannerHeight / 2 + 6,
                               int(width() - textX - Pieces::bannerPadding), 3);
    }
    Tappable::resizeEvent(event);
}

void UpdateBanner::paintContent(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(Colors::withAlpha(Colors::cyan, 0.28), Metrics::borderWidth));
    p.setBrush(Colors::withAlpha(Colors::cyan, 0.07));
    p.drawRoundedRect(box, Pieces::cardRadius, Pieces::cardRadius);
    const QRectF tile(Pieces::bannerPadding, (height() - Pieces::bannerTile) / 2.0, Pieces::bannerTile,
                      Pieces::bannerTile);
    p.setPen(Qt::NoPen);
    p.setBrush(Colors::withAlpha(Colors::cyan, 0.14));
    p.drawRoundedRect(tile, 10, 10);
    paintIcon(p, QStringLiteral("down"), tile.adjusted(9, 9, -9, -9), Colors::cyan, 2.0);
    const double x = tile.right() + 12;
    // The text stops 10 px short of the button, or at the card's padding when there is none;
    // paintLine shortens what does not fit with an ellipsis.
    const double right = _button ? _button->x() - 10 : width() - Pieces::bannerPadding;
    const TextStyle title = AppText::s(13.5, {.w = 700});
    if (_running) {
        // The title's box ends at the middle of the card, and resizeEvent puts the progress bar
        // about 6 px below that. The notes are not painted here, since the bar takes their place.
        paintLine(p, QRectF(x, height() / 2.0 - 22, right - x, 22), title, titleText());
        return;
    }
    // Two boxes around the middle: the title takes the 20 px above it, the notes run from 1 to 19
    // px below it.
    paintLine(p, QRectF(x, height() / 2.0 - 20, right - x, 20), title, titleText());
    paintLine(p, QRectF(x, height() / 2.0 + 1, right - x, 18), AppText::s(12, {.color = Colors::notesPale}),
              notesText());
}

// --- settings card ---

UpdateCard::UpdateCard(AppController& controller, const UpdateInfo& info, QWidget* parent)
    : GlassCard(16, 18, Colors::withAlpha(Colors::cyan, 0.30), true, Colors::cyan, parent) {
    setObjectName(QStringLiteral("update-card"));
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(new IconTile(QStringLiteral("down"), 40, true));
    auto* title = new TextBox(offerTitle(info), AppText::s(15.5, {.w = 800}), 2);
    head->addWidget(title, 1, Qt::AlignVCenter);
    column()->addLayout(head);
    const QString notes = trimmedNotes(info);
    if (!notes.isEmpty()) {
        column()->addWidget(new TextBox(notes, AppText::s(13, {.color = Colors::textPale, .h = 1.4}), 6));
    }
    // As in the banner, the choice holds for this card's lifetime: either a label with a bar or
    // the button, never both.
    if (updateRunning(controller)) {
        const auto fraction = controller.status().state().updateProgress;
        column()->addWidget(new TextBox(updateProgressLabel(fraction), progressStyle(), 1));
        _progress = new ThinProgress(fraction);
        _progress->setObjectName(QStringLiteral("update-progress"));
        column()->addWidget(_progress);
    } else {
        AppController* c = &controller;
        const QPointer<QWidget> self(this);
        _button = new PrimaryButton(
            QStringLiteral("Обновить"), QStringLiteral("down"),
            [self, c] {
                // The card is rebuilt as the install reports; the window it sits in answers.
                launch(startUpdate(self ? self->window() : nullptr, c), QStringLiteral("update"));
            },
            StatePalette::calm(), 46, 15);
        _button->setObjectName(QStringLiteral("update-now"));
        column()->addWidget(_button);
    }
}

// --- details ---

QCoro::Task<void> showUpdateDetails(QPointer<QWidget> over, AppController* controller, UpdateInfo info) {
    // Waits for the user's answer and, if it is to update, for the install as well. The dialog may
    // vanish with its window during the wait, hence the check before it is deleted.
    if (!over) {
        co_return;
    }
    const QString notes = trimmedNotes(info);
    QPointer<OverlayDialog> dialog = new OverlayDialog(
        QStringLiteral("Версия ") + info.version,
        notes.isEmpty() ? QStringLiteral("Исправления и улучшения.") : notes,
        {{QStringLiteral("Позже"), false}, {QStringLiteral("Обновить"), true, QStringLiteral("down")}}, over);
    dialog->setObjectName(QStringLiteral("update-details"));
    dialog->show();
    dialog->raise();
    dialog->setFocus();
    const int answer = co_await qCoro(dialog.data(), &OverlayDialog::finished);
    if (dialog) {
        dialog->deleteLater();
    }
    // Only answer 1 installs; any other answer just ends the coroutine. The window is handed on as
    // a guarded pointer, so startUpdate drops its error toast if the window has closed.
    if (answer == 1) {
        co_await startUpdate(over, controller);
    }
}

// --- the blocking dialog ---

MandatoryUpdateDialog::MandatoryUpdateDialog(AppController& controller, QWidget* parent)
    : QWidget(parent), _c(controller) {
    setObjectName(QStringLiteral("mandatory-update"));
    setFocusPolicy(Qt::StrongFocus);
    // The parent must not be null, as its rectangle is read here to cover it whole.
    setGeometry(parent->rect());
    connect(&_c, &AppController::changed, this, &MandatoryUpdateDialog::_onChange);
    _rebuild();
}

MandatoryUpdateDialog::~MandatoryUpdateDialog() {
    // Torn down while open still counts as closed, so whoever waits is released.
    if (!_closed) {
        _closed = true;
        emit closed();
    }
}

// Only hides the dialog and releases whoever waits; deleting it is left to
// showMandatoryUpdateDialog.
void MandatoryUpdateDialog::_close() {
    if (_closed) {
        return;
    }
    // Set before the signal goes out, so that a second call or the destructor does not emit it
    // again.
    _closed = true;
    disconnect(&_c, nullptr, this, nullptr);
    hide();
    emit closed();
}

void MandatoryUpdateDialog::_onChange() {
    if (_closed) {
        return;
    }
    const auto& update = _c.status().state().update;
    // The dialog stays only while a mandatory update exists. If the state changes to no update, or
    // to one with mandatory unset, it closes without a press.
    if (!update || !update->mandatory) {
        _close();
        return;
    }
    _rebuild();
}

// Replaces the whole card from the current state, so nothing set on its widgets survives. What
// must last between rebuilds, such as the error text, lives in the dialog itself.
void MandatoryUpdateDialog::_rebuild() {
    delete _card;
    _card = new QWidget(this);
    // _onChange closes the dialog before rebuilding when no update is left, but the constructor
    // and _runUpdate call this without such a check, so an absent update gives empty texts.
    const std::optional<UpdateInfo> info = _c.status().state().update;
    const QString version = info ? info->version : QString();
    const QString notes = info ? trimmedNotes(*info) : QString();
    const bool running = updateRunning(_c);
    const DialogStyle style = buildAppTheme().dialog;

    auto* column = new QVBoxLayout(_card);
    column->setContentsMargins(Pieces::dialogPadding, Pieces::dialogPadding, Pieces::dialogPadding,
                               Pieces::dialogPadding);
    column->setSpacing(10);
    column->addWidget(new TextBox(QStringLiteral("Нужно обновить Torrelin"), style.title, 0, _card));
    column->addWidget(
        new TextBox(QStringLiteral("Эта версия больше не работает. Нажмите «Обновить» — версия ") + version +
                        QStringLiteral(" установится сама, ключ и настройки сохранятся."),
                    AppText::s(13.5, {.color = Colors::textSecondary, .h = 1.45}), 0, _card));
    if (!notes.isEmpty()) {
        column->addWidget(
            new TextBox(notes, AppText::s(13, {.color = Colors::textPale, .h = 1.4}), 5, _card));
    }
    if (running) {
        const auto fraction = _c.status().state().updateProgress;
        auto* label = new TextBox(updateProgressLabel(fraction), progressStyle(), 1, _card);
        label->setObjectName(QStringLiteral("update-progress-label"));
        column->addWidget(label);
        _progress = new ThinProgress(fraction, _card);
        _progress->setObjectName(QStringLiteral("update-progress"));
        column->addWidget(_progress);
    }
    if (_error) {
        _errorCard =
            new NoteCard(*_error, QStringLiteral("alert"), Colors::red, std::nullopt, nullptr, 0, _card);
        _errorCard->setObjectName(QStringLiteral("update-error"));
        column->addWidget(_errorCard);
    }
    column->addSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    AppController* c = &_c;
    Tappable::Action quit;
    // While an install runs the action stays empty, so the quit button has nothing to do until a
    // later rebuild finds the install over.
    if (!running) {
        quit = [c] {
            if (Desktop* shell = c->desktop()) {
                shell->exitApp();
            } else {
                QCoreApplication::quit();
            }
        };
    }
    _quit = new GhostButton(QStringLiteral("Выйти"), QStringLiteral("power"), quit,
                            Pieces::dialogButtonHeight, false, 14.5, Colors::textPale, _card);
    _quit->setObjectName(QStringLiteral("update-quit"));
    const QPointer<MandatoryUpdateDialog> self(this);
    _update = new PrimaryButton(
        QStringLiteral("Обновить"), QStringLiteral("down"),
        [self] {
            if (self) {
                launch(self->_runUpdate(), QStringLiteral("update"));
            }
        },
        StatePalette::calm(), Pieces::dialogButtonHeight, 14.5, _card);
    _update->setObjectName(QStringLiteral("update-now"));
    _update->setBusy(running);
    // The primary button's shadow hangs below its bar: both bars line up at the top.
    row->addWidget(_quit, 1, Qt::AlignTop);
    row->addWidget(_update, 1, Qt::AlignTop);
    column->addLayout(row);
    // Qt does not show a child added to an already visible parent by itself, which is the case on
    // rebuilds after the dialog has opened.
    _card->show();
    // Called directly because a new card does not change the dialog's size, so no resize event
    // would come to centre it. The handler ignores its argument, which makes null fine here.
    resizeEvent(nullptr);
    update();
}

QCoro::Task<void> MandatoryUpdateDialog::_runUpdate() {
    const QPointer<MandatoryUpdateDialog> self(this);
    AppController& c = _c;
    // The old error is cleared and the card rebuilt before the install starts, so a retry does not
    // show the previous failure.
    _error.reset();
    _rebuild();
    const std::optional<QString> error = co_await c.updates().install();
    // The dialog may have been destroyed or closed during the wait; in both cases the result is
    // dropped. On success nothing is done here either: closing is left to _onChange.
    if (!self || self->_closed) {
        co_return;
    }
    if (error) {
        self->_error = *error;
        self->_rebuild();
    }
}

void MandatoryUpdateDialog::resizeEvent(QResizeEvent*) {
    if (!_card) {
        return;
    }
    centerDialogCard(_card, size());
}

void MandatoryUpdateDialog::paintEvent(QPaintEvent*) {
    const DialogStyle style = buildAppTheme().dialog;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Colors::blockingBarrier);
    p.setPen(QPen(style.border, Metrics::borderWidth));
    p.setBrush(style.background);
    // The card widget only holds the contents; its background and border are painted here from its
    // geometry. That is why _rebuild ends with a repaint: a card of another size needs a new
    // frame.
    p.drawRoundedRect(QRectF(_card->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), style.radius, style.radius);
}

// The back action (Escape) is refused while the dialog is open.
void MandatoryUpdateDialog::keyPressEvent(QKeyEvent* event) {
    // Accepts every key that reaches the dialog, not just Escape, so none is passed on to the
    // parent widget.
    event->accept();
}

void MandatoryUpdateDialog::mousePressEvent(QMouseEvent* event) {
    // A press beside the card neither closes the dialog nor goes on to the parent.
    event->accept();
}

QCoro::Task<void> showMandatoryUpdateDialog(QPointer<QWidget> over, AppController* controller) {
    if (!over) {
        co_return;
    }
    QPointer<MandatoryUpdateDialog> dialog = new MandatoryUpdateDialog(*controller, over);
    dialog->show();
    dialog->raise();
    dialog->setFocus();
    // Ends when _close or the destructor emits the signal, so the caller is released even if the
    // window is torn down with the dialog open.
    co_await qCoro(dialog.data(), &MandatoryUpdateDialog::closed);
    if (dialog) {
        // Deferred deletion, since the wait may be resumed from inside the dialog's own signal.
        dialog->deleteLater();
    }
}

} // namespace torrelin
