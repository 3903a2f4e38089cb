#pragma once

#include "platform/installers.h"
#include "platform/internetsettings.h"
#include "platform/logoncommands.h"
#include "platform/machinefacts.h"
#include "platform/processes.h"
#include "platform/systemconventions.h"
#include "platform/usersession.h"

#include <memory>

namespace torrelin::platform {

// The whole operating-system layer. Callers take only the interface they need
// (InternetSettings&, LogonCommands&, ...); tests hand them the in-memory layer instead.
class Platform : public InternetSettings,
                 public LogonCommands,
                 public MachineFacts,
                 public UserSession,
                 public Processes,
                 public Installers,
                 public SystemConventions {};

// The real layer of the system the program runs on. Defined once per system (win/, linux/);
// the program's entry makes one and hands it down, so nothing else reaches for it.
std::unique_ptr<Platform> systemPlatform();

} // namespace torrelin::platform
