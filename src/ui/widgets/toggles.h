#pragma once

#include "ui/widgets/tappable.h"

#include <functional>

namespace torrelin {

// A 46 × 28 switch; a tap asks for the opposite value, the owner decides and sets it.
class ToggleSwitch : public Tappable {
    Q_OBJECT

public:
    using Change = std::function<void(bool)>;
    ToggleSwitch(bool value, const Change& onChange = {}, QWidget* parent = nullptr);
    void setValue(bool value);
    bool value() const { return _value; }
    double knobPosition() const { return _pos; }

protected:
    void paintContent(QPainter& painter) override;

private:
    bool _value;
    double _pos;
    QVariantAnimation _anim;
};

// A 22 px choice mark.
class RadioDot : public QWidget {
    Q_OBJECT

public:
    explicit RadioDot(bool selected, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool _selected;
    double _level;
    QVariantAnimation _anim;
};

} // namespace torrelin
