#pragma once

#include "platform/oserror.h"

#include <optional>
#include <string>

namespace torrelin::platform {

// Commands the system starts when the user logs on. A command is one UTF-8 line:
// the quoted executable path followed by its arguments ("\"C:\\...\\Torrelin.exe\" --minimized").
// Names are short identifiers made of letters, digits, '.', '-' and '_'.
//
// Windows: values under HKCU\Software\Microsoft\Windows\CurrentVersion\Run (every logon) and
// ...\RunOnce (next logon only; Windows deletes the value when it runs it). Linux: XDG
// autostart entries in ~/.config/autostart, named after the value in lower case
// ("Torrelin" -> torrelin.desktop); a run-once entry stays until it is removed.
class LogonCommands {
public:
    virtual ~LogonCommands() = default;

    // Creates or replaces. Failures: OsStep::open (the key or folder), OsStep::write.
    virtual OsStatus setAutostart(const std::string& name, const std::string& command) = 0;
    // A value that does not exist counts as removed.
    virtual OsStatus removeAutostart(const std::string& name) = 0;
    // The command registered under the name, absent when there is none.
    virtual OsResult<std::optional<std::string>> autostart(const std::string& name) = 0;

    virtual OsStatus setRunOnce(const std::string& name, const std::string& command) = 0;
    virtual OsStatus removeRunOnce(const std::string& name) = 0;
    virtual OsResult<std::optional<std::string>> runOnce(const std::string& name) = 0;
};

} // namespace torrelin::platform
