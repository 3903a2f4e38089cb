/*
 * Declares three buttons that take press, hover and tap handling from Tappable and supply their
 * own drawing and size hint. PrimaryButton has setters for label, palette and a busy state, so its
 * background depends on more than its size. The other two receive their look in the constructor,
 * which leaves press and hover as the things that alter their background.
 */
#pragma once

#include "ui/theme.h"
#include "ui/widgets/painters.h"
#include "ui/widgets/tappable.h"

#include <QTimer>

namespace torrelin {

class RingSpinner;

// The filled call to action. Its soft shadow falls into `shadowBelow` pixels under the bar.
class PrimaryButton : public Tappable {
    Q_OBJECT

public:
    // Layouts have to allow for this strip: the widget is this much taller than the height passed
    // in.
    static constexpr int shadowBelow = 10;

    PrimaryButton(const QString& label, const QString& icon = {}, Action action = {},
                  const StatePalette& palette = StatePalette::calm(), int height = 56, double fontSize = 16,
                  QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setPalette(const StatePalette& palette);
    void setBusy(bool busy);
    bool isBusy() const { return _busy; }
    QString label() const { return _label; }
    QString icon() const { return _icon; }
    const StatePalette& palette() const { return _palette; }
    // The bar without its shadow strip; label, spinner and focus ring are all placed by it.
    QRectF barRect() const;
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter) override;
    // Refusing taps while busy keeps the action from being started again.
    bool acceptsTap() const override { return !_busy; }
    // Inside the filled bar, in the dark of the label.
    QPainterPath focusShape() const override;
    QColor focusColor() const override { return Colors::onCyan; }
    void resizeEvent(QResizeEvent* event) override;

private:
    void _placeSpinner();
    QString _label;
    QString _icon;
    StatePalette _palette;
    int _height;
    double _fontSize;
    bool _busy = false;
    // Null until the first setBusy(true), then kept for reuse; as a child widget it is deleted
    // along with the button.
    RingSpinner* _spinner = nullptr;
    BackgroundCache _background;
};

// The outlined quiet button.
class GhostButton : public Tappable {
    Q_OBJECT

public:
    GhostButton(const QString& label, const QString& icon = {}, Action action = {}, int height = 48,
                bool solid = false, double fontSize = 14.5, const QColor& color = Colors::text,
                QWidget* parent = nullptr);

    QString label() const { return _label; }
    QString icon() const { return _icon; }
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter& painter) override;

private:
    QString _label;
    QString _icon;
    int _height;
    // Chooses an opaque fill and a corner radius of 18 instead of 15.
    bool _solid;
    double _fontSize;
    QColor _color;
    BackgroundCache _background;
};

// A square button holding one icon, with a tool tip.
class SquareIconButton : public Tappable {
    Q_OBJECT

public:
    SquareIconButton(const QString& icon, Action action = {}, int size = 32, const QString& tooltip = {},
                     const QColor& color = Colors::iconPale, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintContent(QPainter& painter) override;

private:
    QString _icon;
    int _size;
    QColor _color;
    BackgroundCache _background;
};

} // namespace torrelin
