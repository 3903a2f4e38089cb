#pragma once

#include "platform/oserror.h"

#include <filesystem>
#include <string>
#include <vector>

namespace torrelin::platform {

// One argument quoted so that the started program's own parser (CommandLineToArgvW rules)
// gives it back exactly.
inline std::string windowsQuoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        return argument;
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: double them there.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

// The arguments of a Windows command line, each quoted, joined with blanks.
inline std::string windowsArguments(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) {
        line += (line.empty() ? "" : " ") + windowsQuoted(argument);
    }
    return line;
}

// The whole command line: the program, then its arguments.
inline std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& arguments) {
    return arguments.empty() ? windowsQuoted(program)
                             : windowsQuoted(program) + ' ' + windowsArguments(arguments);
}

// Starting the downloaded update installer.
class Installers {
public:
    virtual ~Installers() = default;

    // Starts `program` detached (the caller does not wait for it) in `workingDir` with
    // `arguments`. Windows: CreateProcessW with the quoted command line, or the shell's
    // elevation prompt when the installer asks for administrator rights. Linux: no installer of
    // ours exists there, so this always fails.
    virtual OsStatus startInstaller(const std::filesystem::path& program,
                                    const std::vector<std::string>& arguments,
                                    const std::filesystem::path& workingDir) = 0;

    // Whether this system can start an installer of ours at all (Windows yes, Linux no), so
    // that no update is offered, downloaded or prepared for where none can run.
    virtual bool canStartInstallers() const = 0;
};

} // namespace torrelin::platform
