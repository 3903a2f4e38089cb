/*
 * Prepares the interface straight away, then returns factories that later build the root window at
 * the theme's size or the fatal screen.
 */
#include "ui/program.h"

#include "ui/screens/fatal.h"
#include "ui/theme.h"

namespace torrelin {

StartupHooks interfaceHooks(const BuildSettings& build, RootTiming timing) {
    prepareInterface();
    StartupHooks hooks;
    // Both factories capture by value, since they may run after this call's arguments are gone.
    hooks.makeRoot = [timing](AppController& controller) -> QWidget* {
        auto* root = new RootScreen(controller, timing);
        root->resize(Metrics::windowWidth, Metrics::windowHeight);
        return root;
    };
    hooks.makeFatal = [build](const QString& error, std::function<void(int)> exit) -> QWidget* {
        return new FatalScreen(error, build, std::move(exit));
    };
    return hooks;
}

} // namespace torrelin
