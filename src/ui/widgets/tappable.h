#pragma once

#include <QPainterPath>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>
#include <functional>

namespace torrelin {

// The base of every pressable control: it owns hover, press and enabled state and the press
// scale; controls built on it only paint. Without a tap action it is disabled: default
// pointer, no hover, no scaling, taps ignored.
class Tappable : public QWidget {
    Q_OBJECT

public:
    using Action = std::function<void()>;
    static constexpr std::chrono::milliseconds pressDuration{110};

    explicit Tappable(QWidget* parent = nullptr);

    void setTapAction(Action action);
    // Runs the tap as a press and release would (ignored while disabled or busy).
    void click() { _fire(); }
    // Where the control tapped last was in its window when tapped (it may be gone since): what
    // a toast it raised must stay clear of. Null window before any tap.
    static QWidget* lastTapWindow();
    static QRect lastTapArea();
    bool isActive() const { return bool(_action); }
    void setPressScale(double scale) { _pressScale = scale; }
    double pressScale() const { return _pressScale; }
    // How long the hover level takes to follow the pointer (0: at once).
    void setHoverDuration(std::chrono::milliseconds duration) { _hoverDuration = duration; }

    bool isHovered() const { return _hovered && isActive(); }
    bool isPressed() const { return _pressed; }
    // The keyboard focus ring is drawn (the control has the focus).
    bool showsFocusRing() const { return hasFocus() && isActive() && _ringed; }
    // 0..1, animated towards isHovered().
    double hoverLevel() const { return _hoverLevel; }
    // The current content scale, animated between 1 and the press scale.
    double currentScale() const { return _scale; }

signals:
    void tapped();

protected:
    // Paints the unscaled content; the base applies the press scale about the centre.
    virtual void paintContent(QPainter& painter) = 0;
    // Whether a tap is taken now (busy controls say no).
    virtual bool acceptsTap() const { return true; }
    // The outline of the keyboard focus ring, in widget coordinates.
    virtual QPainterPath focusShape() const;
    virtual QColor focusColor() const;

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void _setPressed(bool pressed);
    void _setHovered(bool hovered);
    void _fire();

    Action _action;
    double _pressScale = 0.98;
    bool _pressed = false;
    bool _hovered = false;
    bool _ringed = false; // the focus came from the keyboard or the program, not the window's activation
    double _scale = 1.0;
    double _hoverLevel = 0.0;
    std::chrono::milliseconds _hoverDuration{0};
    QVariantAnimation _scaleAnim;
    QVariantAnimation _hoverAnim;
};

} // namespace torrelin
