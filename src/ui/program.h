#pragma once

#include "app/startup.h"
#include "core/base/buildsettings.h"
#include "ui/screens/root.h"

namespace torrelin {

// The screens start-up builds the program from: the root window (its motion timed by
// `timing`) and the fatal screen. The program's entry and the screenshot tool both start
// through `Startup` with these, so a picture is the program's own window.
StartupHooks interfaceHooks(const BuildSettings& build, RootTiming timing = {});

} // namespace torrelin
