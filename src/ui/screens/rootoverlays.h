#pragma once

#include "app/controller.h"
#include "ui/widgets/overlaydialog.h"
#include "ui/widgets/toast.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

namespace torrelin {

// What floats over the root screen's body: the toast, the questions and dialogs, and the look
// after each change that shows a waiting toast or the mandatory update.
class RootOverlays {
public:
    struct Hooks {
        std::function<QWidget*()> body;  // the screen under the overlays
        std::function<bool()> dockShown; // a toast sits above the dock while it shows
        std::function<void(const QString&)> toastShown;
        std::function<void()> checked;
    };
    RootOverlays(QWidget& root, AppController& controller, std::chrono::milliseconds toastFor, Hooks hooks);

    Toast* toast() const { return _toast; }
    // The open question, if any.
    OverlayDialog* dialog() const;
    // The open overlay that holds the keyboard (a question, the trial or an update dialog).
    QWidget* modal() const;
    // Keeps the toast and every dialog over whatever the screen rebuilt.
    void raise();
    // Looks once after the frame the current change produces.
    void scheduleCheck();

private:
    void _check();
    void _showToast(const QString& text);
    void _openMandatory();

    QWidget& _root;
    AppController& _c;
    std::chrono::milliseconds _toastFor;
    Hooks _hooks;
    QPointer<Toast> _toast;
    bool _checkScheduled = false;
    bool _mandatoryOpen = false;
};

} // namespace torrelin
