#pragma once

#include "app/controllerservice.h"
#include "app/demoengine.h"
#include "core/base/buildsettings.h"
#include "core/base/deviceinfo.h"
#include "core/base/engineapi.h"
#include "platform/platform.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace torrelin {

// What the command line asks for; the arguments are looked for anywhere in the list.
struct LaunchArgs {
    bool minimized = false;
    bool updated = false;
    std::optional<QString> link; // the first argument starting "torrelin:" in any case

    static LaunchArgs parse(const QStringList& args);
};

// Demo mode: TORRELIN_DEMO holds something other than blanks.
bool demoRequested(const QString& value);

// Everything start-up builds the program from. `system` fills it from the real machine (data
// directory made, log attached, probe endpoints set); tests fill it with fixtures.
struct ProgramSetup {
    platform::Platform* os = nullptr;
    BuildSettings build = BuildSettings::defaults();
    QString dataDir;
    DeviceInfo device;
    // Reads an environment variable (TORRELIN_DEMO, CI, GITHUB_ACTIONS).
    std::function<QString(const QString&)> env;
    // The real engine; may throw, which leads to the fatal screen.
    std::function<std::unique_ptr<VpnEngineApi>()> createEngine;
    std::shared_ptr<ServiceClient> service;

    static ProgramSetup system(platform::Platform& os);
};

// The engine start-up runs: the demo engine of TORRELIN_DEMO's scenario or the real one.
struct EngineChoice {
    std::unique_ptr<VpnEngineApi> engine;
    std::optional<DemoScenario> demo; // set in demo mode
    std::optional<QString> error;     // the real engine could not be made
};
EngineChoice chooseEngine(const ProgramSetup& setup);

} // namespace torrelin
