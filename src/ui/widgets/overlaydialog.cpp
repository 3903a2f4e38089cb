/*
 * Lays a modal card with a title, a text and a row of answers over the parent widget. Button
 * presses, Escape and clicks on the barrier all go through finish, which lets the first result
 * through and drops later ones; the destructor reports -1 if there was none. The card is a plain
 * child widget that holds the layout, while the overlay paints the barrier and the card's
 * background behind it. On a resize centerDialogCard measures and places the card again.
 */
#include "ui/widgets/overlaydialog.h"

#include "ui/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/textpaint.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace torrelin {

namespace {

// The pink of answers that cannot be undone ("Выйти", "Удалить").
StatePalette dangerPalette() {
    return {Colors::errorPale, Colors::red, Colors::errorPale};
}

} // namespace

// --- dialogs ---

OverlayDialog::OverlayDialog(const QString& title, const QString& text, const QList<Button>& buttons,
                             QWidget* parent, bool dismissible)
    : QWidget(parent), _dismissible(dismissible) {
    setObjectName(QStringLiteral("dialog"));
    // Lets the overlay take keyboard focus, which keyPressEvent needs to receive Escape.
    setFocusPolicy(Qt::StrongFocus);
    const DialogStyle style = buildAppTheme().dialog;
    _card = new QWidget(this);
    auto* column = new QVBoxLayout(_card);
    column->setContentsMargins(Pieces::dialogPadding, Pieces::dialogPadding, Pieces::dialogPadding,
                               Pieces::dialogPadding);
    column->setSpacing(10);
    auto* titleLabel = plainLabel(title, style.title, _card);
    titleLabel->setObjectName(QStringLiteral("dialog-title"));
    // A wrapped label makes the layout's height depend on its width, and centerDialogCard relies
    // on that when it asks for heightForWidth.
    titleLabel->setWordWrap(true);
    auto* textLabel = plainLabel(text, style.content, _card);
    textLabel->setObjectName(QStringLiteral("dialog-text"));
    textLabel->setWordWrap(true);
    column->addWidget(titleLabel);
    column->addWidget(textLabel);
    column->addSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    for (int i = 0; i < buttons.size(); ++i) {
        // The button keeps this callback, so it holds a guarded pointer that turns null when the
        // dialog is destroyed. The index is captured by value and becomes the dialog's result.
        const QPointer<OverlayDialog> self(this);
        auto answer = [self, i] {
            if (self) {
                self->finish(i);
            }
        };
        Tappable* b = nullptr;
        // The danger flag only matters for a primary button; the other kind ignores it.
        if (buttons[i].primary) {
            b = new PrimaryButton(buttons[i].label, buttons[i].icon, answer,
                                  buttons[i].danger ? dangerPalette() : StatePalette::calm(),
                                  Pieces::dialogButtonHeight, 14.5, _card);
        } else {
            b = new GhostButton(buttons[i].label, buttons[i].icon, answer, Pieces::dialogButtonHeight, false,
                                14.5, Colors::textPale, _card);
        }
        b->setObjectName(QStringLiteral("dialog-button-%1").arg(i));
        row->addWidget(b, 1, Qt::AlignTop);
    }
    column->addLayout(row);
    // The parent must not be null. The overlay takes the parent's size as it is now; when the
    // overlay itself is resized later, resizeEvent centres the card anew.
    setGeometry(parent->rect());
}

OverlayDialog::~OverlayDialog() {
    // An unanswered dialog still finishes, so whoever waits on it is released.
    if (!_finished) {
        _finished = true;
        emit finished(-1);
    }
}

// Hides the dialog but does not delete it, so its lifetime stays with the parent or the caller.
void OverlayDialog::finish(int result) {
    if (_finished) {
        return;
    }
    // The flag is set before the signal, so a slot that calls finish again returns at once.
    // Emitting last means no member is touched after the slots have run.
    _finished = true;
    hide();
    emit finished(result);
}

// The card needs a layout. If the card is taller than the area, y turns negative and it sticks out
// equally at both ends: a height of 500 in 400 gives y = -50.
void centerDialogCard(QWidget* card, QSize area) {
    const int w = std::min(Pieces::dialogWidth, area.width() - 2 * Pieces::sidePadding);
    card->setFixedWidth(w);
    const int h = card->layout()->heightForWidth(w);
    card->setGeometry((area.width() - w) / 2, (area.height() - h) / 2, w, h);
}

void OverlayDialog::resizeEvent(QResizeEvent*) {
    centerDialogCard(_card, size());
}

void OverlayDialog::paintEvent(QPaintEvent*) {
    const DialogStyle style = buildAppTheme().dialog;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Children are painted after their parent, so the labels and buttons land on top of the card
    // drawn here.
    p.fillRect(rect(), style.barrier);
    p.setPen(QPen(style.border, Metrics::borderWidth));
    p.setBrush(style.background);
    p.drawRoundedRect(QRectF(_card->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), style.radius, style.radius);
}

void OverlayDialog::keyPressEvent(QKeyEvent* event) {
    // Escape answers -1 even when the dialog is not dismissible; that flag only governs clicks on
    // the barrier.
    if (event->key() == Qt::Key_Escape) {
        finish(-1);
        return;
    }
    QWidget::keyPressEvent(event);
}

// A click on the barrier dismisses a dismissible dialog; any other is answered with its
// buttons only.
void OverlayDialog::mousePressEvent(QMouseEvent* event) {
    // Accepting the press keeps it from travelling on to the parent widget under the overlay.
    event->accept();
    if (_dismissible && !_card->geometry().contains(event->position().toPoint())) {
        finish(-1);
    }
}

} // namespace torrelin
