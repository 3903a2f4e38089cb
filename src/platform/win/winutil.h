#pragma once

// Small Win32 helpers shared by the Windows layer. Plain Win32 and standard C++.

#include "platform/oserror.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <optional>
#include <string>

namespace torrelin::platform::win_os {

std::wstring wide(const std::string& utf8);
std::string narrow(const wchar_t* text, std::size_t length);
std::string narrow(const std::wstring& text);

// The system's text for a Win32 error code, UTF-8, without the closing line break.
std::string messageOf(DWORD code);
OsError errorOf(OsStep step, const char* function, DWORD code);

// An open registry key, closed on every way out.
class RegKey {
public:
    RegKey() = default;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey() {
        if (_key) {
            RegCloseKey(_key);
        }
    }
    HKEY* out() { return &_key; }
    HKEY get() const { return _key; }

private:
    HKEY _key = nullptr;
};

// A REG_SZ value of an open key; absent when the value does not exist.
OsResult<std::optional<std::string>> readString(HKEY key, const wchar_t* name);
// A REG_SZ value under root\subKey (access adds to KEY_QUERY_VALUE, e.g. KEY_WOW64_64KEY);
// absent when the key or the value does not exist.
OsResult<std::optional<std::string>> readString(HKEY root, const wchar_t* subKey, const wchar_t* name,
                                                REGSAM extraAccess = 0);
// A REG_DWORD value of an open key; absent when the value does not exist.
OsResult<std::optional<DWORD>> readDword(HKEY key, const wchar_t* name);
// Writes a REG_SZ value: length in bytes = 2 x characters + 2 for the closing zero.
OsStatus writeString(HKEY key, const wchar_t* name, const std::string& value);
// Deletes a value; one that does not exist counts as deleted.
OsStatus deleteValue(HKEY key, const wchar_t* name);

// The user a process runs as, as a SID string ("S-1-5-21-..."); absent when the process or
// its token cannot be opened (another user's process usually cannot).
std::optional<std::string> processUserSid(DWORD pid);
// The same for this process.
std::optional<std::string> currentUserSid();

} // namespace torrelin::platform::win_os
