/*
 * Small display widgets that hold a few values and paint them through shared helpers. The progress
 * bar and the spinner run an animation whose handler stores the current number and asks for a
 * repaint, so painting just reads state. The flag and the page glow draw through a picture cache,
 * whose key has to follow what the drawing depends on.
 */
#include "ui/widgets/indicators.h"

#include "ui/widgets/glow.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/painters.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace torrelin {

namespace {
constexpr std::chrono::milliseconds progressAnimation{220};
constexpr std::chrono::milliseconds spinnerTurn{900};
} // namespace

AppIcon::AppIcon(const QString& name, int size, const QColor& color, double strokeWidth, QWidget* parent)
    : QWidget(parent), _name(name), _size(size), _color(color), _stroke(strokeWidth) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AppIcon::setIcon(const QString& name) {
    if (name != _name) {
        _name = name;
        update();
    }
}

void AppIcon::setColor(const QColor& color) {
    if (color != _color) {
        _color = color;
        update();
    }
}

void AppIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintIcon(p, _name, rect(), _color, _stroke);
}

AppIconBadge::AppIconBadge(QWidget* parent) : QWidget(parent) {
    setFixedSize(84, 84);
}

void AppIconBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Colors::withAlpha(Colors::green, 0.16));
    p.drawEllipse(QRectF(rect()));
    // The 46 px box is centred, as 19 + 46 + 19 = 84, and the stroke of 2.2 grows by 46 / 24 to
    // about 4.2 px.
    paintIcon(p, QStringLiteral("check"), QRectF(19, 19, 46, 46), Colors::green, 2.2);
}

ThinProgress::ThinProgress(std::optional<double> fraction, QWidget* parent) : QWidget(parent) {
    setFixedHeight(3);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _anim.setDuration(int(progressAnimation.count()));
    _anim.setEasingCurve(Curves::easeOut());
    connect(&_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _shown = v.toDouble();
        update();
    });
    // Both values are set together, so the first paint shows the given fraction without growing
    // from 0.
    _target = _shown = std::clamp(fraction.value_or(0.0), 0.0, 1.0);
}

void ThinProgress::setFraction(std::optional<double> fraction) {
    double f = fraction.value_or(0.0);
    // Clamping passes NaN through, and NaN equals nothing, so the check against the target would
    // never match it.
    if (std::isnan(f)) {
        f = 0;
    }
    f = std::clamp(f, 0.0, 1.0);
    // Compared with the target, not the shown width, so repeating a value midway does not restart
    // the animation.
    if (f == _target) {
        return;
    }
    _target = f;
    _anim.stop();
    if (!isVisible()) {
        _shown = f;
        update();
        return;
    }
    // Starts from the width on screen: if 0.3 is shown on the way to 0.5, a new target of 0.8 runs
    // on from 0.3 without a jump.
    _anim.setStartValue(_shown);
    _anim.setEndValue(f);
    _anim.start();
}

void ThinProgress::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(Colors::withAlpha(Qt::white, 0.08));
    p.drawRoundedRect(r, 1.5, 1.5);
    if (_shown <= 0) {
        return;
    }
    const QRectF fill(r.x(), r.y(), r.width() * _shown, r.height());
    QPainterPath path;
    path.addRoundedRect(fill, 1.5, 1.5);
    Glow::draw(p, QStringLiteral("progress.glow"), path, 2, Colors::withAlpha(Colors::cyan, 0.6));
    QLinearGradient g(fill.topLeft(), fill.topRight());
    g.setColorAt(0, Colors::blue);
    g.setColorAt(1, Colors::cyan);
    p.fillPath(path, g);
}

RingSpinner::RingSpinner(int size, const QColor& color, double strokeWidth, QWidget* parent)
    : QWidget(parent), _size(size), _color(color), _stroke(strokeWidth) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _anim.setStartValue(0.0);
    _anim.setEndValue(1.0);
    _anim.setDuration(int(spinnerTurn.count()));
    // Loops without end; showEvent starts it.
    _anim.setLoopCount(-1);
    connect(&_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _turn = v.toDouble();
        update();
    });
}

void RingSpinner::showEvent(QShowEvent*) {
    // A pause left by hideEvent resumes at the same angle; on the first show the animation is
    // stopped and starts from 0.
    if (_anim.state() == QAbstractAnimation::Paused) {
        _anim.resume();
    } else {
        _anim.start();
    }
}

void RingSpinner::hideEvent(QHideEvent*) {
    _anim.pause();
}

void RingSpinner::setColor(const QColor& color) {
    _color = color;
    update();
}

void RingSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    // Rotation works about the origin, so the centre is moved there and back; a turn of 0.25 gives
    // 90 degrees.
    p.translate(c);
    p.rotate(_turn * 360.0);
    p.translate(-c);
    paintRing(p, QRectF(rect()), _color, _stroke);
}

ShieldMark::ShieldMark(int size, QWidget* parent) : QWidget(parent), _size(size) {
    // Rounded up so the last partial row fits: size 24 is painted 26.4 high in a widget of 27.
    setFixedSize(size, int(std::ceil(size * 1.1)));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ShieldMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintShield(p, QRectF(0, 0, _size, _size * 1.1));
}

// An absent code becomes an empty string, and spaces around a code are dropped before hasFlag and
// paintFlag see it.
FlagCircle::FlagCircle(const std::optional<QString>& countryCode, int size, QWidget* parent)
    : QWidget(parent), _code(countryCode.value_or(QString()).trimmed()), _size(size) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool FlagCircle::showsFlag() const {
    return hasFlag(_code);
}

void FlagCircle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    // The code never changes, so the flag is rendered once per size and scale.
    _picture.paint(p, r, {}, true, [&](QPainter& p) {
        paintFlag(p, r, _code);
        p.setPen(QPen(Colors::withAlpha(Qt::white, 0.08), 1));
        p.setBrush(Qt::NoBrush);
        // A 1 px pen is centred on the outline, so the half pixel inset keeps the ring inside the
        // widget.
        p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    });
}

PageGlow::PageGlow(const QColor& color, QWidget* parent) : QWidget(parent), _color(color) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PageGlow::setColor(const QColor& color) {
    _color = color;
    update();
}

void PageGlow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The glow fades out well above this depth; only the band above it is kept as a picture
    // (once per size and colour, so scrolling only copies it), the rest is a plain fill.
    constexpr double glowDepth = 240;
    const QRectF r(rect());
    // For a page 600 high the band is 240 and the plain fill covers the other 360; a page of 200
    // is all band.
    const double band = std::min(r.height(), glowDepth);
    if (r.height() > band) {
        p.fillRect(r.adjusted(0, band, 0, 0), Colors::background);
    }
    // The key is the colour with its alpha, so a picture in the old colour is not reused after
    // setColor.
    _picture.paint(p, QRectF(0, 0, r.width(), band), QString::number(_color.rgba(), 16), true,
                   [&](QPainter& p) { paintPageGlow(p, r, _color); });
}

} // namespace torrelin
