/*
 * Runs the support chat page: it shows the messages the controller holds, polls for new ones and
 * sends the user's question. A timer drives _tick(), which lets one _check() run at a time, and
 * the Enter key and the send button both go through send() to _sendTask(). The messages and the
 * sending state live in the controller; its changed signal requests rebuildNow(), which replaces
 * the whole list of bubbles. Each ChatBubble measures itself with bubbleSize() and paints by the
 * same arithmetic. The page has no layout of its own, so _layoutParts() places the glow, the list
 * and the input row.
 */
#include "ui/screens/support.h"

#include "core/base/async.h"
#include "core/base/text.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/cards.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/textpaint.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace torrelin {

namespace {

namespace Look {
constexpr double bubbleRadius = 14;
constexpr int bubblePadX = 13;
constexpr int bubblePadY = 9;
constexpr int sendButton = 44;
constexpr int sendSpinner = 20;
// Beyond this many lines the field stops growing and scrolls inside itself.
constexpr int fieldMaxLines = 4;
constexpr int sidePadding = 18;
// Built from Colors::cyan during static initialisation. That is an inline variable defined earlier
// through the header, so it is ready by this point.
inline const QColor userFill = Colors::withAlpha(Colors::cyan, 0.16);
inline const QColor supportFill = Colors::withAlpha(Qt::white, 0.06);
inline const QColor fieldFill = QColor::fromRgba(0xFF0A111E);
} // namespace Look

TextStyle messageStyle() {
    return AppText::s(14, {.h = 1.4});
}
TextStyle headerStyle() {
    return AppText::s(11.5, {.color = Colors::cyan, .w = 700});
}
// On a bubble, not the page: the card's muted grey keeps 3:1 against the cyan of one's own.
TextStyle timeStyle() {
    return AppText::m(Colors::textMutedOnCard, 10.5);
}

} // namespace

// --- bubble ---

ChatBubble::ChatBubble(const SupportEntry& entry, QWidget* parent) : QWidget(parent), _entry(entry) {
    // The widget takes the full column width and draws a narrower bubble inside it, which lets
    // paintEvent() push the user's bubbles to the right. Its height follows from the width because
    // the text wraps.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(entry.text);
}

// Wraps the text at the smaller of the available width and maxWidth, less the padding: with 384 px
// available that is 300 - 26 = 274. The bubble then shrinks to the text but stays wide enough for
// the time and, on support's side, the heading. The gaps of 4 and 2 px are repeated in
// paintEvent(), so the two must change together or the content no longer fits its box.
QSize ChatBubble::bubbleSize(int available) const {
    const double maxText = std::min(available, maxWidth) - 2 * Look::bubblePadX;
    const TextBlock text{_entry.text, messageStyle(), maxText};
    double w = std::max(text.naturalWidth(), lineWidth(timeStyle(), QStringLiteral("00:00")));
    double h = text.height() + 4 + timeStyle().lineStep();
    if (!_entry.fromUser) {
        w = std::max(w, lineWidth(headerStyle(), QStringLiteral("Поддержка")));
        h += headerStyle().lineStep() + 2;
    }
    // Rounding up keeps the painted text from wrapping earlier than the measured one: a width of
    // 120.3 becomes 121 + 26 = 147, and paintEvent() gets 147 - 26 = 121 back.
    return {int(std::ceil(w)) + 2 * Look::bubblePadX, int(std::ceil(h)) + 2 * Look::bubblePadY};
}

int ChatBubble::heightForWidth(int width) const {
    return bubbleSize(width).height();
}

QSize ChatBubble::sizeHint() const {
    return bubbleSize(maxWidth);
}

void ChatBubble::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSize size = bubbleSize(width());
    // A 147 px bubble of the user in a 384 px wide widget starts at x = 237; support's bubbles
    // start at 0.
    const double x = _entry.fromUser ? width() - size.width() : 0;
    const QRectF box(x, 0, size.width(), size.height());
    p.setPen(Qt::NoPen);
    p.setBrush(_entry.fromUser ? Look::userFill : Look::supportFill);
    p.drawRoundedRect(box, Look::bubbleRadius, Look::bubbleRadius);
    double y = Look::bubblePadY;
    const double textWidth = size.width() - 2 * Look::bubblePadX;
    if (!_entry.fromUser) {
        paintLine(p, QRectF(x + Look::bubblePadX, y, textWidth, headerStyle().lineStep()), headerStyle(),
                  QStringLiteral("Поддержка"));
        y += headerStyle().lineStep() + 2;
    }
    const TextBlock text{_entry.text, messageStyle(), textWidth};
    text.paint(p, QPointF(x + Look::bubblePadX, y));
    y += text.height() + 4;
    // An entry without a valid time shows none, but its line still counts in the height.
    const QString time = _entry.createdAt.isValid()
                             ? _entry.createdAt.toLocalTime().toString(QStringLiteral("HH:mm"))
                             : QString();
    paintLine(p, QRectF(x + Look::bubblePadX, y, textWidth, timeStyle().lineStep()), timeStyle(), time,
              (_entry.fromUser ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
}

// --- screen ---

SupportScreen::SupportScreen(AppController& controller, SupportTiming timing, QWidget* parent)
    : QWidget(parent), _c(controller), _t(timing) {
    // Created first so that it lies beneath its siblings; Qt stacks later children on top.
    _glow = new PageGlow(Colors::cyan, this);
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    // Lets the list widget grow to the viewport's height, which gives the stretches in
    // rebuildNow() room to push a short conversation down.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    _scroll->viewport()->setAutoFillBackground(false);

    _inputRow = new QWidget(this);
    auto* row = new QHBoxLayout(_inputRow);
    row->setContentsMargins(Look::sidePadding, 8, Look::sidePadding, 14);
    row->setSpacing(10);
    _field = new QPlainTextEdit(_inputRow);
    _field->setObjectName(QStringLiteral("support-field"));
    _field->setPlaceholderText(QStringLiteral("Ваш вопрос"));
    _field->setFont(messageStyle().font());
    _field->setFrameShape(QFrame::NoFrame);
    _field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes on to the send button, as in every other field.
    _field->setTabChangesFocus(true);
    _field->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                       "border-radius: 14px; padding: 6px 8px; } QPlainTextEdit:focus { border-color: %4; }")
            .arg(Look::fieldFill.name(QColor::HexRgb), Colors::text.name(QColor::HexRgb),
                 Colors::border.name(QColor::HexArgb), Colors::cyan.name(QColor::HexRgb)));
    QPalette pal = _field->palette();
    pal.setColor(QPalette::PlaceholderText, Colors::textMuted);
    _field->setPalette(pal);
    _field->installEventFilter(this);
    // Fires on typing, pasting and clear(), so the field grows and shrinks with its text.
    connect(_field->document(), &QTextDocument::contentsChanged, this, &SupportScreen::_fitField);
    row->addWidget(_field, 1, Qt::AlignBottom);
    const QPointer<SupportScreen> self(this);
    _sendButton = new SquareIconButton(
        QStringLiteral("send"),
        [self] {
            if (self) {
                self->send();
            }
        },
        Look::sendButton, QStringLiteral("Отправить"), Colors::cyan, _inputRow);
    _sendButton->setObjectName(QStringLiteral("support-send"));
    row->addWidget(_sendButton, 0, Qt::AlignBottom);
    _spinner = new RingSpinner(Look::sendSpinner, Colors::cyan, 2.2, _inputRow);
    _spinner->setObjectName(QStringLiteral("support-spinner"));
    // As large as the send button, which it replaces while sending, so the row keeps its size when
    // they swap.
    _spinner->setFixedSize(Look::sendButton, Look::sendButton);
    row->addWidget(_spinner, 0, Qt::AlignBottom);
    // Ends in _layoutParts(), which touches the glow, the scroll area and the input row, so these
    // have to exist by now.
    _fitField();

    connect(&_c, &AppController::changed, this, [this] { _rebuild.request(); });
    _timer.setInterval(_t.poll);
    connect(&_timer, &QTimer::timeout, this, &SupportScreen::_tick);
    // Shows the messages already held before the first check is started.
    rebuildNow();
    // The first check runs at once; the timer then repeats it while the page is open.
    _tick();
    _timer.start();
}

QList<ChatBubble*> SupportScreen::bubbles() const {
    return _list ? _list->findChildren<ChatBubble*>() : QList<ChatBubble*>{};
}

void SupportScreen::_tick() {
    // A check that takes longer than the poll interval makes the following ticks do nothing
    // instead of piling up.
    if (_checking) {
        return;
    }
    // Set before the task is created: a QCoro task starts running at once and could finish within
    // this call. Setting the flag afterwards would then leave it on and stop further checks.
    _checking = true;
    launch(_check(QPointer<SupportScreen>(this), &_c), QStringLiteral("support"));
}

QCoro::Task<void> SupportScreen::_check(QPointer<SupportScreen> self, AppController* controller) {
    co_await controller->support().check();
    // If the page was closed during the wait, the messages are not marked as seen, since nobody
    // was shown them here.
    if (!self) {
        co_return;
    }
    self->_checking = false;
    controller->support().markSeen();
}

void SupportScreen::_fitField() {
    const QFontMetricsF fm(_field->font());
    // For a plain text edit the document's height is counted in lines, wrapped ones included, not
    // in pixels.
    const int lines = std::clamp(int(std::ceil(_field->document()->size().height())), 1, Look::fieldMaxLines);
    // Adds the style sheet's padding of 6 px, the document margin of 4 px and the 1 px border,
    // each twice: 22 px in all. With a line spacing of 19, one line needs 41 px and is raised to
    // the button's 44, while two lines give 60.
    const int height = int(std::ceil(lines * fm.lineSpacing())) + 2 * 6 + 2 * 4 + 2;
    _field->setFixedHeight(std::max(Look::sendButton, height));
    _layoutParts();
}

// Must run after a change of the page's size or of the field's height. With a 44 px field the row
// is 44 + 8 + 14 = 66 px high, so on a page of 746 px it starts at y = 680. The list gets what is
// left under the title bar, and max() keeps that from going negative on a very low page.
void SupportScreen::_layoutParts() {
    _glow->setGeometry(rect());
    const int inputHeight = _inputRow->sizeHint().height();
    _inputRow->setGeometry(0, height() - inputHeight, width(), inputHeight);
    _scroll->setGeometry(0, PageBody::titleBarSpace, width(),
                         std::max(0, height() - PageBody::titleBarSpace - inputHeight));
}

bool SupportScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Enter sends; Shift+Enter starts a new line.
        if (enter && !(key->modifiers() & Qt::ShiftModifier)) {
            send();
            // Consumes the key, otherwise the edit would also insert a line break.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SupportScreen::send() {
    const QString text = trimBlanks(_field->toPlainText());
    // Hiding the button does not stop the Enter key, so a second send during a running one is
    // refused here.
    if (text.isEmpty() || _c.support().sending()) {
        return;
    }
    launch(_sendTask(QPointer<SupportScreen>(this), &_c, text), QStringLiteral("sendSupport"));
}

QCoro::Task<void> SupportScreen::_sendTask(QPointer<SupportScreen> self, AppController* controller,
                                           QString text) {
    const std::optional<QString> error = co_await controller->support().send(text);
    if (!self) {
        co_return;
    }
    // On failure the text stays in the field for another try. On success clear() also shrinks the
    // field through contentsChanged.
    if (error) {
        controller->notices().setToast(*error);
    } else {
        self->_field->clear();
    }
}

void SupportScreen::rebuildNow() {
    _rebuild.done();
    const bool sending = _c.support().sending();
    _sendButton->setVisible(!sending);
    _spinner->setVisible(sending);

    const QList<SupportEntry> messages = _c.support().messages();
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(Look::sidePadding, 6, Look::sidePadding, 8);
    column->setSpacing(8);
    // Pushes the messages to the bottom. With no messages, the second stretch below centres the
    // hint instead.
    column->addStretch(1);
    if (messages.isEmpty()) {
        auto* empty = new TextView(
            QStringLiteral("Напишите, что случилось — ответим здесь же.\nОбычно отвечаем в течение часа."),
            AppText::sub(), 0, Qt::AlignHCenter);
        empty->setObjectName(QStringLiteral("support-empty"));
        column->addWidget(empty);
        column->addStretch(1);
    } else {
        for (const SupportEntry& entry : messages) {
            column->addWidget(new ChatBubble(entry));
        }
    }
    // setWidget() would delete the previous list on the spot. Taking it out first hands it back to
    // this code, and deleteLater() keeps it alive until control returns to the event loop, in case
    // one of its own events led here.
    QWidget* old = _scroll->takeWidget();
    _scroll->setWidget(list);
    _list = list;
    if (old) {
        old->hide();
        old->deleteLater();
    }
    // The view starts at the newest message, and follows when one arrives.
    if (messages.size() != _shownCount) {
        _shownCount = int(messages.size());
        // Waits for the event loop because the scroll range is not yet that of the new list. With
        // `this` as the context, the call is dropped if the page is destroyed first.
        QTimer::singleShot(0, this, [this] {
            if (_scroll) {
                _scroll->verticalScrollBar()->setValue(_scroll->verticalScrollBar()->maximum());
            }
        });
    }
}

void SupportScreen::resizeEvent(QResizeEvent* event) {
    _layoutParts();
    QWidget::resizeEvent(event);
}

} // namespace torrelin
