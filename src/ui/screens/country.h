#pragma once

#include "ui/screens/screenkit.h"

namespace torrelin {

// Pins the exit country or leaves the choice automatic; every tap is one controller action.
class CountryScreen : public ControllerScreen {
    Q_OBJECT

public:
    explicit CountryScreen(AppController& controller, QWidget* parent = nullptr);

protected:
    void fill(QVBoxLayout* column) override;
};

} // namespace torrelin
