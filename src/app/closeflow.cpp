/*
 * Turns a press of the close button into hiding to the tray or exiting. Without a tray the program
 * exits, since a hidden window could not be brought back from there; otherwise the question is
 * asked until it has been answered once.
 */
#include "app/closeflow.h"

#include "app/controller.h"
#include "app/controllerutil.h"

namespace torrelin {

CloseFlow::CloseFlow(AppController& controller) : _c(controller) {}

QCoro::Task<void> CloseFlow::request() {
    Desktop* desktop = _c.desktop();
    if (!desktop || _asking) {
        co_return;
    }
    if (!desktop->hasTray()) {
        desktop->exitApp();
        co_return;
    }
    UiPrefs& prefs = _c.prefs();
    if (prefs.trayHintShown || !askTrayHint) {
        desktop->hideWindow();
        co_return;
    }
    _asking = true;
    emit _c.changed();
    std::optional<CloseChoice> choice;
    try {
        choice = co_await askTrayHint();
    } catch (...) {
        controllerutil::debugLine(QStringLiteral("tray hint failed: ") +
                                  controllerutil::errorText(std::current_exception()));
        // A question that failed counts as the tray answer, so it is also remembered below.
        choice = CloseChoice::tray;
    }
    _asking = false;
    emit _c.changed();
    // The window may have gone while the question was open.
    desktop = _c.desktop();
    // A dismissed question returns before the flag is saved, so the next close asks again.
    if (!choice || !desktop) {
        co_return;
    }
    prefs.trayHintShown = true;
    prefs.save();
    if (*choice == CloseChoice::exit) {
        desktop->exitApp();
    } else {
        desktop->hideWindow();
    }
}

} // namespace torrelin
