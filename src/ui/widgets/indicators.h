#pragma once

#include "ui/theme.h"
#include "ui/widgets/painters.h"

#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace torrelin {

// One icon of the set in a square.
class AppIcon : public QWidget {
    Q_OBJECT

public:
    AppIcon(const QString& name, int size, const QColor& color, double strokeWidth = 1.8,
            QWidget* parent = nullptr);
    void setIcon(const QString& name);
    void setColor(const QColor& color);
    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _name;
    int _size;
    QColor _color;
    double _stroke;
};

// The green round check shown after a finished action.
class AppIconBadge : public QWidget {
    Q_OBJECT

public:
    explicit AppIconBadge(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// A 3 px bar; absent counts as 0, the fraction is clamped to 0..1 and width changes animate.
class ThinProgress : public QWidget {
    Q_OBJECT

public:
    explicit ThinProgress(std::optional<double> fraction = std::nullopt, QWidget* parent = nullptr);
    void setFraction(std::optional<double> fraction);
    double shownFraction() const { return _shown; }
    double targetFraction() const { return _target; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double _target = 0;
    double _shown = 0;
    QVariantAnimation _anim;
};

// A quarter arc turning over its track, one turn per 900 ms, from creation until disposal.
class RingSpinner : public QWidget {
    Q_OBJECT

public:
    RingSpinner(int size, const QColor& color, double strokeWidth, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    bool isSpinning() const { return _anim.state() == QAbstractAnimation::Running; }
    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent*) override;
    // It turns only while shown: a hidden window must not keep the animation clock ticking.
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int _size;
    QColor _color;
    double _stroke;
    double _turn = 0;
    QVariantAnimation _anim;
};

// The brand shield, as wide as the size and 1.1 times as high.
class ShieldMark : public QWidget {
    Q_OBJECT

public:
    explicit ShieldMark(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int _size;
};

// A round country flag with a thin ring; a code that is not two letters shows a globe.
class FlagCircle : public QWidget {
    Q_OBJECT

public:
    FlagCircle(const std::optional<QString>& countryCode, int size, QWidget* parent = nullptr);
    bool showsFlag() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _code;
    int _size;
    BackgroundCache _picture;
};

// The page background with a soft glow; it ignores the pointer.
class PageGlow : public QWidget {
    Q_OBJECT

public:
    explicit PageGlow(const QColor& color, QWidget* parent = nullptr);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor _color;
    BackgroundCache _picture;
};

} // namespace torrelin
