/*
 * Draws the switch and the choice mark from a position between 0 and 1 that runs behind the
 * logical value. A setter stores the new value at once, then either jumps the position (hidden
 * widget) or animates it, and each animation step repaints. Neither widget changes its own value:
 * the owner has to call the setter.
 */
#include "ui/widgets/toggles.h"

#include "ui/theme.h"
#include "ui/widgets/glow.h"

#include <QPainter>
#include <QPainterPath>

namespace torrelin {

namespace {
constexpr std::chrono::milliseconds toggleAnimation{180};
constexpr std::chrono::milliseconds radioAnimation{160};
} // namespace

ToggleSwitch::ToggleSwitch(bool value, const Change& onChange, QWidget* parent)
    : Tappable(parent), _value(value), _pos(value ? 1.0 : 0.0) {
    setFixedSize(46, 28);
    setPressScale(0.96);
    _anim.setDuration(int(toggleAnimation.count()));
    _anim.setEasingCurve(Curves::easeOut());
    connect(&_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _pos = v.toDouble();
        update();
    });
    // A tap only reports the opposite value; _value stays as it is until setValue, so an owner
    // that refuses leaves the switch unmoved. Without a callback no tap action is set.
    if (onChange) {
        setTapAction([this, onChange] { onChange(!_value); });
    }
    setAccessibleDescription(QStringLiteral("toggle"));
}

void ToggleSwitch::setValue(bool value) {
    if (_value == value) {
        return;
    }
    _value = value;
    _anim.stop();
    if (!isVisible()) {
        _pos = value ? 1.0 : 0.0;
        update();
        return;
    }
    // Starts from where the knob is now, so a flip halfway turns back without a jump, though it
    // still takes the full duration. Both ends must be doubles, as QVariantAnimation interpolates
    // between values of one type.
    _anim.setStartValue(_pos);
    _anim.setEndValue(value ? 1.0 : 0.0);
    _anim.start();
}

void ToggleSwitch::paintContent(QPainter& p) {
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = r.height() / 2;
    QPainterPath pill;
    pill.addRoundedRect(r, radius, radius);
    // Off look underneath, on look faded in over it.
    p.setPen(QPen(Colors::withAlpha(Qt::white, 0.10), 1));
    p.setBrush(Colors::withAlpha(Qt::white, 0.10));
    p.drawPath(pill);
    if (_pos > 0) {
        p.save();
        p.setOpacity(_pos);
        Glow::draw(p, QStringLiteral("toggle.glow"), pill, 4, Colors::withAlpha(Colors::cyan, 0.45));
        QLinearGradient g(r.topLeft(), r.topRight());
        g.setColorAt(0, Colors::cyan);
        g.setColorAt(1, Colors::blue);
        p.fillPath(pill, g);
        p.restore();
    }
    const double knob = 20;
    // The pill is 45 wide inside its half-pixel inset, so the knob travels 45 - 8 - 20 = 17: x
    // runs from 4.5 to 21.5 and keeps 4 free at either end.
    const double x = r.left() + 4 + (r.width() - 8 - knob) * _pos;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, r.center().y() - knob / 2, knob, knob));
}

RadioDot::RadioDot(bool selected, QWidget* parent)
    : QWidget(parent), _selected(selected), _level(selected ? 1.0 : 0.0) {
    setFixedSize(22, 22);
    // Presses pass through to the widget underneath, which has to do the choosing.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _anim.setDuration(int(radioAnimation.count()));
    connect(&_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _level = v.toDouble();
        update();
    });
}

void RadioDot::setSelected(bool selected) {
    if (_selected == selected) {
        return;
    }
    _selected = selected;
    _anim.stop();
    if (!isVisible()) {
        _level = selected ? 1.0 : 0.0;
        update();
        return;
    }
    _anim.setStartValue(_level);
    _anim.setEndValue(selected ? 1.0 : 0.0);
    _anim.start();
}

void RadioDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    p.setBrush(Qt::NoBrush);
    // The ring fades out as the disc fades in: at level 0.4 its alpha is 0.15 while the disc is
    // drawn at opacity 0.4.
    p.setPen(QPen(Colors::withAlpha(Qt::white, 0.25 * (1 - _level)), 1.5));
    p.drawEllipse(r);
    if (_level <= 0) {
        return;
    }
    p.setOpacity(_level);
    QPainterPath disc;
    disc.addEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    Glow::draw(p, QStringLiteral("radio.glow"), disc, 2.5, Colors::withAlpha(Colors::cyan, 0.5));
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, Colors::cyan);
    g.setColorAt(1, Colors::blue);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(r);
    p.setBrush(Colors::onCyan);
    p.drawEllipse(r.center(), 4, 4);
}

} // namespace torrelin
