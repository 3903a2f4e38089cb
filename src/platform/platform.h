#pragma once

#include "platform/installers.h"
#include "platform/internetsettings.h"
#include "platform/logoncommands.h"
#include "platform/machinefacts.h"
#include "platform/processes.h"
#include "platform/usersession.h"

namespace torrelin::platform {

// The whole operating-system layer. Callers take only the interface they need
// (InternetSettings&, LogonCommands&, ...); tests hand them a FakePlatform instead.
class Platform : public InternetSettings,
                 public LogonCommands,
                 public MachineFacts,
                 public UserSession,
                 public Processes,
                 public Installers {};

// The real layer of the system the program runs on, created on first use and kept for the
// life of the process. Defined once per system (win/, linux/).
Platform& os();

} // namespace torrelin::platform
