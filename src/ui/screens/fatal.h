#pragma once

#include "core/base/buildsettings.h"

#include <QString>
#include <QWidget>

#include <functional>

namespace torrelin {

// Shown instead of the main window when the program cannot start: what happened, where to get
// help, and one button that ends the process with code 1.
class FatalScreen : public QWidget {
    Q_OBJECT
public:
    // Ends the process with the given code; the program quits its event loop with it.
    using Exit = std::function<void(int)>;

    FatalScreen(const QString& error, const BuildSettings& build, Exit exit = {}, QWidget* parent = nullptr);

    static constexpr int exitCode = 1;
    static QString helpText(const BuildSettings& build);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Exit _exit;
};

} // namespace torrelin
