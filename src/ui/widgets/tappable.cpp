/*
 * Gives a widget one action that runs on a left click or on Space, Return or Enter. Mouse and key
 * events meet in _fire(), which records where the tap happened, emits the signal and runs the
 * action. Press and hover changes go through _setPressed() and _setHovered(), whose animations
 * update _scale and _hoverLevel and ask for a repaint at each step.
 */
#include "ui/widgets/tappable.h"

#include "ui/theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace torrelin {

namespace {
constexpr double focusRingWidth = 2.0;
// One record shared by all controls and overwritten by each tap. The QPointer turns null when that
// window is destroyed, while the rectangle keeps its old value.
QPointer<QWidget> lastWindow;
QRect lastArea;
} // namespace

QWidget* Tappable::lastTapWindow() {
    return lastWindow.data();
}

QRect Tappable::lastTapArea() {
    return lastArea;
}

Tappable::Tappable(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    _scaleAnim.setDuration(int(pressDuration.count()));
    _scaleAnim.setEasingCurve(Curves::easeOut());
    connect(&_scaleAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _scale = v.toDouble();
        update();
    });
    connect(&_hoverAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _hoverLevel = v.toDouble();
        update();
    });
    setTapAction({});
}

void Tappable::setTapAction(Action action) {
    _action = std::move(action);
    const bool active = isActive();
    setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(active ? Qt::TabFocus : Qt::NoFocus);
    if (!active) {
        // Dropping a press in progress means the mouse release that follows finds _pressed false
        // and does not fire.
        _setPressed(false);
        _setHovered(false);
    } else {
        // A pointer already inside sends no new enter event, so the hover is taken from where the
        // mouse is now.
        _setHovered(underMouse());
    }
    update();
}

void Tappable::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Scales about the centre rather than the top left corner: at 0.9 a control 100 px wide is
    // drawn from x = 5 to x = 95.
    if (_scale != 1.0) {
        const QPointF c = QRectF(rect()).center();
        p.translate(c);
        p.scale(_scale, _scale);
        p.translate(-c);
    }
    paintContent(p);
    if (showsFocusRing()) {
        // Keyboard focus: a cyan ring around the control, never scaled with the press.
        p.resetTransform();
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(focusColor(), focusRingWidth));
        p.drawPath(focusShape());
    }
}

QPainterPath Tappable::focusShape() const {
    // The 2 px pen reaches 1 px to each side of the path, so this inset keeps the whole ring
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = std::min(12.0, std::min(box.width(), box.height()) / 2);
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    return path;
}

QColor Tappable::focusColor() const {
    return Colors::cyan;
}

// When the window becomes active again, _ringed stays as focusOutEvent() left it, so the ring
// returns only if it was there before.
void Tappable::focusInEvent(QFocusEvent* event) {
    // The window handing its first control the focus as it comes up shows no ring; the
    // keyboard's own moves do.
    _ringed = event->reason() != Qt::ActiveWindowFocusReason || _ringed;
    update();
    QWidget::focusInEvent(event);
}

void Tappable::focusOutEvent(QFocusEvent* event) {
    // Leaving for another window keeps the ring for the return; anything else ends it.
    _ringed = _ringed && event->reason() == Qt::ActiveWindowFocusReason;
    update();
    QWidget::focusOutEvent(event);
}

void Tappable::_setPressed(bool pressed) {
    if (pressed && !isActive()) {
        pressed = false;
    }
    if (_pressed == pressed) {
        return;
    }
    _pressed = pressed;
    _scaleAnim.stop();
    // Starts from the present scale, so a release in the middle of the press animation does not
    // make the control jump.
    _scaleAnim.setStartValue(_scale);
    _scaleAnim.setEndValue(pressed ? _pressScale : 1.0);
    _scaleAnim.start();
}

void Tappable::_setHovered(bool hovered) {
    // During a running fade even an unchanged value goes on, so that the target and the conditions
    // below are checked afresh.
    if (_hovered == hovered && _hoverAnim.state() != QAbstractAnimation::Running) {
        return;
    }
    _hovered = hovered;
    const double target = isHovered() ? 1.0 : 0.0;
    _hoverAnim.stop();
    // A disabled control shows no hover at all, so it drops at once rather than fading.
    if (_hoverDuration.count() <= 0 || !isVisible() || !isActive()) {
        _hoverLevel = target;
        update();
        return;
    }
    _hoverAnim.setDuration(int(_hoverDuration.count()));
    _hoverAnim.setStartValue(_hoverLevel);
    _hoverAnim.setEndValue(target);
    _hoverAnim.start();
}

void Tappable::_fire() {
    if (!isActive() || !acceptsTap()) {
        return;
    }
    // The action may delete this control (a dialog closing), so nothing touches it afterwards.
    const Action action = _action;
    // Recorded before the signal and the action, so both can ask where the tap came from.
    lastWindow = window();
    lastArea = QRect(mapTo(window(), QPoint()), size());
    emit tapped();
    action();
}

void Tappable::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isActive()) {
        event->ignore();
        return;
    }
    _setPressed(true);
}

void Tappable::mouseReleaseEvent(QMouseEvent* event) {
    // Coming back after dragging off does not restore the press, so that release ends here without
    // a tap.
    if (event->button() != Qt::LeftButton || !_pressed) {
        event->ignore();
        return;
    }
    // The press ends before _fire(), which must stay the last step because the action may delete
    // this control.
    _setPressed(false);
    if (rect().contains(event->position().toPoint())) {
        _fire();
    }
}

void Tappable::mouseMoveEvent(QMouseEvent* event) {
    // Dragging off the control cancels the press.
    if (_pressed && !rect().contains(event->position().toPoint())) {
        _setPressed(false);
    }
    QWidget::mouseMoveEvent(event);
}

void Tappable::keyPressEvent(QKeyEvent* event) {
    if (isActive() &&
        (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        _fire();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Tappable::enterEvent(QEnterEvent* event) {
    _setHovered(true);
    QWidget::enterEvent(event);
}

void Tappable::leaveEvent(QEvent* event) {
    _setHovered(false);
    _setPressed(false);
    QWidget::leaveEvent(event);
}

} // namespace torrelin
