#pragma once

#include <filesystem>
#include <string>

namespace torrelin::platform {

// What differs by system for the portable code, answered once by the layer so that nothing
// above it asks which system it runs on.
class SystemConventions {
public:
    virtual ~SystemConventions() = default;

    // The folder the program keeps its files in. Windows: %APPDATA%\Torrelin, or
    // %USERPROFILE%\AppData\Roaming\Torrelin without APPDATA (the working folder in place of
    // the profile when both are missing). Linux honours the same two variables when set and
    // otherwise uses the XDG data folder: $XDG_DATA_HOME/Torrelin or ~/.local/share/Torrelin.
    virtual std::filesystem::path dataDirectory() = 0;

    // The folder update downloads go to, in the user's own area, never one other users can
    // write to. Windows: "Torrelin-update" in the user's temporary folder (GetTempPathW).
    // Linux: the XDG cache folder, $XDG_CACHE_HOME/Torrelin/update or ~/.cache/Torrelin/update.
    virtual std::filesystem::path updateDirectory() = 0;

    // The proxy core's file name in the "core" folder beside the program: "xray.exe", "xray".
    virtual std::string coreExecutableName() = 0;

    // The system's word in the user agent "Torrelin/<version> (<word>)": "Windows", "Linux".
    virtual std::string systemWord() = 0;
};

} // namespace torrelin::platform
