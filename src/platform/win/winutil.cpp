/*
 * Wraps Win32 registry, error-text and process-token calls so that results come out as UTF-8
 * strings, numbers or OsError values. Text crosses between UTF-8 and UTF-16 in wide and narrow,
 * which the string helpers build on. A failing registry call hands its return code to errorOf,
 * which adds the system's message, while reading a missing value succeeds with an empty optional.
 * The SID lookups report no cause: a failed step just gives nullopt.
 */
#include "platform/win/winutil.h"

#include <sddl.h>

#include <vector>

namespace torrelin::platform::win_os {

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    // The first call only measures, the second converts. With an explicit length no closing zero
    // is counted: the four UTF-8 bytes of an emoji give n = 2, a surrogate pair. Empty input is
    // handled above because the API treats length zero as an error.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    }
    return out;
}

std::string narrow(const wchar_t* text, std::size_t length) {
    if (!text || length == 0) {
        return {};
    }
    // For CP_UTF8 the last two arguments, the default character and its flag, must be null or the
    // call fails.
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    }
    return out;
}

std::string narrow(const std::wstring& text) {
    return narrow(text.data(), text.size());
}

std::string messageOf(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence
    // the cast; LocalFree releases it. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
    // arguments are passed. A code without a system text gives n = 0 and an empty string.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string out = n ? narrow(buffer, n) : std::string();
    if (buffer) {
        LocalFree(buffer);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

// The code is an argument because registry functions return theirs instead of leaving it to
// GetLastError.
OsError errorOf(OsStep step, const char* function, DWORD code) {
    return OsError{step, function, static_cast<std::uint32_t>(code), messageOf(code)};
}

OsResult<std::optional<std::string>> readString(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD bytes = 0;
    LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes);
    if (rc == ERROR_FILE_NOT_FOUND) {
        return std::optional<std::string>();
    }
    if (rc != ERROR_SUCCESS) {
        return errorOf(OsStep::read, "RegQueryValueEx", static_cast<DWORD>(rc));
    }
    // REG_EXPAND_SZ passes too, but its %NAME% references come back unexpanded.
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return errorOf(OsStep::read, "RegQueryValueEx", ERROR_DATATYPE_MISMATCH);
    }
    // Room for a closing zero the stored value may lack.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 2, L'\0');
    // One element is held back from the API, so the buffer ends in a zero whatever is read. A
    // 10-byte value gives 7 elements and an offered size of 12 bytes.
    DWORD size = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
    rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    if (rc != ERROR_SUCCESS) {
        return errorOf(OsStep::read, "RegQueryValueEx", static_cast<DWORD>(rc));
    }
    // size now holds the bytes actually read. "abcd" stored with its zero is 10 bytes, so length
    // starts at 5 and drops to 4; without the zero it is 8 bytes and stays at 4.
    std::size_t length = size / sizeof(wchar_t);
    while (length > 0 && buffer[length - 1] == L'\0') {
        --length;
    }
    return std::optional<std::string>(narrow(buffer.data(), length));
}

OsResult<std::optional<std::string>> readString(HKEY root, const wchar_t* subKey, const wchar_t* name,
                                                REGSAM extraAccess) {
    RegKey key;
    const LSTATUS rc = RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE | extraAccess, key.out());
    if (rc == ERROR_FILE_NOT_FOUND) {
        return std::optional<std::string>();
    }
    if (rc != ERROR_SUCCESS) {
        return errorOf(OsStep::open, "RegOpenKeyEx", static_cast<DWORD>(rc));
    }
    return readString(key.get(), name);
}

OsResult<std::optional<DWORD>> readDword(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (rc == ERROR_FILE_NOT_FOUND) {
        return std::optional<DWORD>();
    }
    if (rc != ERROR_SUCCESS) {
        return errorOf(OsStep::read, "RegQueryValueEx", static_cast<DWORD>(rc));
    }
    // Both checks count: four bytes of REG_BINARY fit but have the wrong type, and a REG_DWORD may
    // be stored with fewer bytes.
    if (type != REG_DWORD || size != sizeof value) {
        return errorOf(OsStep::read, "RegQueryValueEx", ERROR_DATATYPE_MISMATCH);
    }
    return std::optional<DWORD>(value);
}

OsStatus writeString(HKEY key, const wchar_t* name, const std::string& value) {
    const std::wstring text = wide(value);
    // The closing zero counted here is the one c_str() guarantees: "abc" takes 8 bytes, an empty
    // string 2.
    const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t) + sizeof(wchar_t));
    const LSTATUS rc =
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
    if (rc != ERROR_SUCCESS) {
        return errorOf(OsStep::write, "RegSetValueEx", static_cast<DWORD>(rc));
    }
    return success();
}

OsStatus deleteValue(HKEY key, const wchar_t* name) {
    const LSTATUS rc = RegDeleteValueW(key, name);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
        return errorOf(OsStep::remove, "RegDeleteValue", static_cast<DWORD>(rc));
    }
    return success();
}

namespace {

std::optional<std::string> tokenUserSid(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        return std::nullopt;
    }
    DWORD size = 0;
    // This call is expected to fail; it only reports the size needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::optional<std::string> result;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        // User.Sid points into buffer, so the SID must be turned into text while buffer is alive.
        const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(user->User.Sid, &text)) {
            result = narrow(std::wstring(text));
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return result;
}

} // namespace

std::optional<std::string> processUserSid(DWORD pid) {
    // PROCESS_QUERY_LIMITED_INFORMATION, spelled out for older headers.
    HANDLE process = OpenProcess(0x1000, FALSE, pid);
    if (!process) {
        return std::nullopt;
    }
    auto sid = tokenUserSid(process);
    CloseHandle(process);
    return sid;
}

std::optional<std::string> currentUserSid() {
    // GetCurrentProcess returns a pseudo handle that needs no closing, which is why tokenUserSid
    // leaves the process handle to its caller.
    return tokenUserSid(GetCurrentProcess());
}

} // namespace torrelin::platform::win_os
