/*
 * Builds a frameless window of fixed size that stands alone: title, help text, the error and a
 * close button in one centred column. The constructor does the building, and the button passes
 * exitCode to the stored exit function, which falls back to ending the application's event loop.
 */
#include "ui/screens/fatal.h"

#include "ui/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/textpaint.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace torrelin {

namespace {
constexpr int sidePadding = 28;
constexpr double titleSize = 22;
constexpr double errorSize = 11.5;
} // namespace

// The @ is added here, so the handle must come without one.
QString FatalScreen::helpText(const BuildSettings& build) {
    return QStringLiteral("Переустановите приложение с сайта ") + build.siteHost +
           QStringLiteral(". Если не поможет — напишите в поддержку @") + build.botHandle + u'.';
}

// An empty function is replaced by QCoreApplication::exit, which ends a running event loop; called
// before the loop starts, it has no effect.
FatalScreen::FatalScreen(const QString& error, const BuildSettings& build, Exit exit, QWidget* parent)
    : QWidget(parent), _exit(exit ? std::move(exit) : Exit([](int code) { QCoreApplication::exit(code); })) {
    prepareInterface();
    setObjectName(QStringLiteral("fatal"));
    setWindowTitle(QStringLiteral("Torrelin"));
    // Without a frame there is no system close button, so the one at the bottom takes its place.
    setWindowFlag(Qt::FramelessWindowHint);
    setFixedSize(Metrics::windowWidth, Metrics::windowHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(sidePadding, 0, sidePadding, 0);
    column->setSpacing(14);
    // This stretch and the equal one at the end share the spare height and keep the texts centred.
    column->addStretch(1);
    auto* title = plainLabel(QStringLiteral("Не удалось запустить Torrelin"),
                             AppText::s(titleSize, {.color = Colors::text, .w = 800}), this);
    title->setWordWrap(true);
    column->addWidget(title);
    auto* help = plainLabel(helpText(build), AppText::sub(), this);
    help->setWordWrap(true);
    column->addWidget(help);
    // The error is outside text: plain, but selectable so it can be copied into a message.
    auto* details =
        plainLabel(error, TextStyle{Fonts::mono, errorSize, 400, Colors::textMuted, {}, {}}, this);
    details->setObjectName(QStringLiteral("fatal-error"));
    // An error of unknown length wraps within the fixed window width.
    details->setWordWrap(true);
    details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(details);
    column->addSpacing(8);
    auto* close = new GhostButton(
        QStringLiteral("Закрыть"), {}, [this] { _exit(exitCode); }, 48, false, 14.5, Colors::text, this);
    close->setObjectName(QStringLiteral("fatal-close"));
    column->addWidget(close);
    column->addStretch(1);
}

void FatalScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Colors::background);
}

} // namespace torrelin
