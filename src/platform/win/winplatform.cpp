/*
 * Implements the platform interface on Windows: proxy settings through WinINet and the registry,
 * logon commands, machine and session facts, process control and installer start. WinINet, the
 * dial-up API and ShellExecuteEx are resolved on first use through library members that the
 * methods share, so a missing library becomes an error or an empty answer instead of stopping the
 * program from loading. Failures are returned as values holding the step, the call and the system
 * code. Changing the proxy settings does not announce the change; the caller does that with a
 * separate notification call afterwards.
 */
#include "platform/platform.h"
#include "platform/win/winutil.h"

#include <shellapi.h>
#include <wininet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace torrelin::platform {

namespace {

using namespace win_os;

constexpr const wchar_t* kInternetSettingsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kRunOnceKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr const wchar_t* kPersonalizeKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t* kCryptographyKey = L"SOFTWARE\\Microsoft\\Cryptography";
constexpr const wchar_t* kBiosKey = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
constexpr const wchar_t* kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

constexpr DWORD kOptionPerConnection = 75;   // INTERNET_OPTION_PER_CONNECTION_OPTION
constexpr DWORD kOptionSettingsChanged = 39; // INTERNET_OPTION_SETTINGS_CHANGED
constexpr DWORD kOptionRefresh = 37;         // INTERNET_OPTION_REFRESH
constexpr DWORD kPerConnFlags = 1;
constexpr DWORD kPerConnProxyServer = 2;
constexpr DWORD kPerConnProxyBypass = 3;
constexpr DWORD kPerConnFlagsUi = 10; // the flags as the Internet Options dialog shows them

constexpr DWORD kRasBufferTooSmall = 603;
// The layout adds up as 4 bytes of size, 257 name units (514), 2 of padding, 4 of flags, 261 path
// units (522) and 2 of padding: 1048.
constexpr DWORD kRasEntrySize = 1048; // sizeof(RASENTRYNAMEW) on 64-bit Windows
constexpr DWORD kRasEntryNameOffset = 4;
constexpr std::size_t kRasEntryNameUnits = 256;

constexpr DWORD kProcessQueryLimitedInformation = 0x1000;
// A longer image path makes the query fail, and processImagePath then returns nothing.
constexpr DWORD kImagePathUnits = 1024;
constexpr DWORD kElevationRequired = 740; // ERROR_ELEVATION_REQUIRED, missing from older headers
constexpr DWORD kRsmb = 0x52534D42;       // 'RSMB'

// With 8-byte pointers the fields take 4 + 4 padding + 8 + 4 + 4 + 8 = 32 bytes. A 32-bit build
// stops here.
static_assert(sizeof(INTERNET_PER_CONN_OPTION_LISTW) == 32, "the option list is 32 bytes on 64-bit Windows");

// A system library loaded on first use from System32 only (never from the program's folder,
// where a planted copy could sit). A failed load is remembered and not retried.
class SystemLibrary {
public:
    explicit SystemLibrary(const wchar_t* name) : _name(name) {}

    // The layer is used from the application's one event thread.
    HMODULE get() {
        if (!_tried) {
            _tried = true;
            _module = LoadLibraryExW(_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
            if (!_module) {
                _failure = errorOf(OsStep::load, "LoadLibrary", GetLastError());
                // The old message is read before the assignment replaces it, giving for example
                // "wininet.dll: " followed by the system's text, or just the library name when
                // there is no text.
                _failure->message =
                    narrow(std::wstring(_name)) + (_failure->message.empty() ? "" : ": ") + _failure->message;
            }
        }
        return _module;
    }
    // Unlike get(), this does not trigger a load; notifyChanged depends on that.
    bool loaded() const { return _module != nullptr; }
    const std::optional<OsError>& failure() const { return _failure; }

    // Null means either that the library did not load or that it lacks the function. failure()
    // holds an error only in the first case, which is how callers tell the two apart.
    template <typename Fn> Fn function(const char* name) {
        HMODULE module = get();
        return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
    }

private:
    // Only the pointer is kept, so the name must outlive this object; the members below pass
    // string literals.
    const wchar_t* _name;
    bool _tried = false;
    // Not freed by this class, so function pointers obtained from it stay valid.
    HMODULE _module = nullptr;
    std::optional<OsError> _failure;
};

using InternetOptionFn = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, DWORD);
using InternetQueryFn = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, LPDWORD);
using RasEnumEntriesFn = DWORD(WINAPI*)(LPCWSTR, LPCWSTR, void*, LPDWORD, LPDWORD);
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
using ShellExecuteExFn = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);

// Frees a text WinINet allocated for a query.
void freeText(wchar_t* text) {
    if (text) {
        GlobalFree(text);
    }
}

// Takes ownership of a string from WinINet: converts it, frees it and clears the caller's pointer
// so it cannot be freed twice. Null and empty text both become an absent value.
std::optional<std::string> takeText(wchar_t*& text) {
    std::optional<std::string> out;
    if (text && *text) {
        out = narrow(text, wcslen(text));
    }
    freeText(text);
    text = nullptr;
    return out;
}

class WinPlatform final : public Platform {
public:
    // --- WinINet per-connection options ---

    OsResult<ConnectionProxy> query(const Connection& connection) override {
        auto fn = _wininet.function<InternetQueryFn>("InternetQueryOptionW");
        if (!fn) {
            return _wininetFailure("InternetQueryOptionW");
        }
        // An absent connection means the LAN settings, which WinINet expects as a null name. For a
        // named connection the list points into this string, so it must live until the call
        // returns.
        const std::wstring name = connection ? wide(*connection) : std::wstring();
        DWORD lastError = 0;
        // If WinINet rejects the request for the dialog's flags, the same query is repeated with
        // the plain flags. When both fail, the error of the second attempt is reported.
        for (DWORD flagsOption : {kPerConnFlagsUi, kPerConnFlags}) {
            INTERNET_PER_CONN_OPTIONW options[3] = {};
            options[0].dwOption = flagsOption;
            options[1].dwOption = kPerConnProxyServer;
            options[2].dwOption = kPerConnProxyBypass;
            INTERNET_PER_CONN_OPTION_LISTW list = {};
            list.dwSize = sizeof list;
            list.pszConnection = connection ? const_cast<wchar_t*>(name.c_str()) : nullptr;
            list.dwOptionCount = 3;
            list.pOptions = options;
            DWORD size = sizeof list;
            if (!fn(nullptr, kOptionPerConnection, &list, &size)) {
                lastError = GetLastError();
                // Strings are only handed out on success, but a partial answer is freed all the same.
                freeText(options[1].Value.pszValue);
                freeText(options[2].Value.pszValue);
                continue;
            }
            ConnectionProxy out;
            out.flags = options[0].Value.dwValue;
            out.server = takeText(options[1].Value.pszValue);
            out.bypass = takeText(options[2].Value.pszValue);
            if (!connection && out.server) {
                // Wine's WinINet stores a per-protocol list whole but reads back only its http
                // entry; the LAN's stored value is the list that was set.
                const auto stored = readRegistry();
                // Example: the registry holds "http=a:1;https=b:2" and WinINet answers "a:1". The
                // stored text contains "http=a:1", so the full list is returned. If the stored
                // text has no such entry, WinINet's answer stands.
                if (stored && stored->server && *stored->server != *out.server &&
                    stored->server->find("http=" + *out.server) != std::string::npos) {
                    out.server = stored->server;
                }
            }
            return out;
        }
        return errorOf(OsStep::read, "InternetQueryOption", lastError);
    }

    OsStatus set(const Connection& connection, const ConnectionProxy& settings) override {
        auto fn = _wininet.function<InternetOptionFn>("InternetSetOptionW");
        if (!fn) {
            return _wininetFailure("InternetSetOptionW");
        }
        const std::wstring name = connection ? wide(*connection) : std::wstring();
        // A missing server or bypass is sent as empty text, so the call covers all three options
        // and leaves no old value in place. The strings are non-const locals because the option
        // structure takes writable pointers, and they must outlive the call.
        std::wstring server = wide(settings.server.value_or(std::string()));
        std::wstring bypass = wide(settings.bypass.value_or(std::string()));
        // Set as the plain flags: every WinINet version honours those, and the dialog's view
        // follows them.
        INTERNET_PER_CONN_OPTIONW options[3] = {};
        options[0].dwOption = kPerConnFlags;
        options[0].Value.dwValue = settings.flags;
        options[1].dwOption = kPerConnProxyServer;
        options[1].Value.pszValue = server.data();
        options[2].dwOption = kPerConnProxyBypass;
        options[2].Value.pszValue = bypass.data();
        INTERNET_PER_CONN_OPTION_LISTW list = {};
        list.dwSize = sizeof list;
        list.pszConnection = connection ? const_cast<wchar_t*>(name.c_str()) : nullptr;
        list.dwOptionCount = 3;
        list.pOptions = options;
        if (!fn(nullptr, kOptionPerConnection, &list, sizeof list)) {
            return errorOf(OsStep::write, "InternetSetOption", GetLastError());
        }
        return success();
    }

    OsStatus setFlags(const Connection& connection, std::uint32_t flags) override {
        auto fn = _wininet.function<InternetOptionFn>("InternetSetOptionW");
        if (!fn) {
            return _wininetFailure("InternetSetOptionW");
        }
        const std::wstring name = connection ? wide(*connection) : std::wstring();
        // Just the flags are sent, so the caller need not know the server or bypass list to switch
        // the proxy on or off.
        INTERNET_PER_CONN_OPTIONW option = {};
        option.dwOption = kPerConnFlags;
        option.Value.dwValue = flags;
        INTERNET_PER_CONN_OPTION_LISTW list = {};
        list.dwSize = sizeof list;
        list.pszConnection = connection ? const_cast<wchar_t*>(name.c_str()) : nullptr;
        list.dwOptionCount = 1;
        list.pOptions = &option;
        std::optional<std::string> storedServer;
        if (!connection) {
            // Must be read before the write below, which may shorten the list. If the read fails
            // there is nothing to compare with, and the repair is skipped.
            const auto stored = readRegistry();
            storedServer = stored ? stored->server : std::nullopt;
        }
        if (!fn(nullptr, kOptionPerConnection, &list, sizeof list)) {
            return errorOf(OsStep::write, "InternetSetOption", GetLastError());
        }
        if (storedServer) {
            // Wine's WinINet writes every LAN option back on any change, the server list cut to
            // the http entry it reads: the list stays as it was stored.
            const auto after = readRegistry();
            // Example: "http=a:1;https=b:2" was stored and "a:1" is there now, so the old list is
            // put back. A new value that is not the old list's http entry is left alone.
            if (after && after->server && *after->server != *storedServer &&
                storedServer->find("http=" + *after->server) != std::string::npos) {
                RegKey key;
                // The repair is best effort: the flags are already set, so a failure here does not
                // change the result.
                if (RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0, KEY_SET_VALUE, key.out()) ==
                    ERROR_SUCCESS) {
                    (void)writeString(key.get(), L"ProxyServer", *storedServer);
                }
            }
        }
        return success();
    }

    // Entries are separated by semicolons and may hold wildcards; `<local>` is WinINet's own word
    // for host names without a dot.
    std::string localBypass() const override { return "localhost;127.*;10.*;172.16.*;192.168.*;<local>"; }

    OsStatus notifyChanged() override {
        // When nothing has used WinINet through this object yet, the library is not loaded just to
        // send a notification.
        if (!_wininet.loaded()) {
            return success();
        }
        auto fn = _wininet.function<InternetOptionFn>("InternetSetOptionW");
        if (!fn) {
            return success();
        }
        // The order matters: first WinINet is told that the stored settings changed, then the
        // refresh makes it read them again. If the first call fails, the refresh is not attempted.
        if (!fn(nullptr, kOptionSettingsChanged, nullptr, 0)) {
            return errorOf(OsStep::call, "InternetSetOption(SETTINGS_CHANGED)", GetLastError());
        }
        if (!fn(nullptr, kOptionRefresh, nullptr, 0)) {
            return errorOf(OsStep::call, "InternetSetOption(REFRESH)", GetLastError());
        }
        return success();
    }

    OsResult<std::vector<std::string>> dialUpEntries() override {
        // No dial-up library is no dial-up entries; nothing to report.
        auto fn = _rasapi.function<RasEnumEntriesFn>("RasEnumEntriesW");
        if (!fn) {
            return std::vector<std::string>{};
        }
        DWORD bytes = 0;
        DWORD count = 0;
        // This call passes no buffer and just asks for the size. Any answer other than "too
        // small", including success with no entries, yields an empty list.
        if (fn(nullptr, nullptr, nullptr, &bytes, &count) != kRasBufferTooSmall) {
            return std::vector<std::string>{};
        }
        // Takes the larger of the two sizes. For 3 entries that is at least 3 * 1048 = 3144 bytes,
        // even if the reported byte count is lower.
        const std::size_t size = std::max<std::size_t>(std::size_t(count) * kRasEntrySize, bytes);
        std::vector<std::uint8_t> buffer(size, 0);
        // RAS reads the size field at the start of the buffer to learn which structure version the
        // caller uses, and rejects the call if it is not filled in. The condition keeps each
        // 4-byte write inside the buffer.
        for (std::size_t offset = 0; offset + sizeof(DWORD) <= size; offset += kRasEntrySize) {
            const DWORD entrySize = kRasEntrySize;
            std::memcpy(buffer.data() + offset, &entrySize, sizeof entrySize);
        }
        bytes = static_cast<DWORD>(size);
        const DWORD rc = fn(nullptr, nullptr, buffer.data(), &bytes, &count);
        if (rc != 0) {
            // RAS functions return their error code directly, so GetLastError is not consulted.
            return errorOf(OsStep::call, "RasEnumEntries", rc);
        }
        std::vector<std::string> names;
        // The reported count is checked against the buffer as well: with 3144 bytes, index 2 ends
        // exactly at 3144 and is read, while index 3 would need 4192 and stops the loop.
        for (DWORD i = 0; i < count && (i + 1) * std::size_t(kRasEntrySize) <= size; ++i) {
            const auto* name =
                reinterpret_cast<const wchar_t*>(buffer.data() + i * kRasEntrySize + kRasEntryNameOffset);
            std::size_t length = 0;
            // The length limit keeps the scan inside the name field even if no terminator is
            // found.
            while (length < kRasEntryNameUnits && name[length] != L'\0') {
                ++length;
            }
            if (length > 0) {
                names.push_back(narrow(name, length));
            }
        }
        return names;
    }

    // --- Internet Settings registry values ---

    OsResult<RegistryProxy> readRegistry() override {
        RegKey key;
        const LSTATUS rc =
            RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0, KEY_QUERY_VALUE, key.out());
        if (rc != ERROR_SUCCESS) {
            return errorOf(OsStep::open, "RegOpenKeyEx", static_cast<DWORD>(rc));
        }
        RegistryProxy out;
        auto enable = readDword(key.get(), L"ProxyEnable");
        if (!enable) {
            return enable.error();
        }
        // There are two layers here: a failed read has already returned its error, while a value
        // that simply does not exist counts as 0, proxy off.
        out.enable = enable.value().value_or(0);
        auto server = readString(key.get(), L"ProxyServer");
        if (!server) {
            return server.error();
        }
        auto bypass = readString(key.get(), L"ProxyOverride");
        if (!bypass) {
            return bypass.error();
        }
        // Treats an empty string as absent, as takeText does, so registry values and WinINet
        // answers can be compared directly.
        auto nonEmpty = [](const std::optional<std::string>& s) {
            return s && !s->empty() ? s : std::nullopt;
        };
        out.server = nonEmpty(server.value());
        out.override = nonEmpty(bypass.value());
        return out;
    }

    OsStatus writeRegistry(const RegistryProxy& values) override {
        RegKey key;
        const LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0,
                                         KEY_QUERY_VALUE | KEY_SET_VALUE, key.out());
        if (rc != ERROR_SUCCESS) {
            return errorOf(OsStep::open, "RegOpenKeyEx", static_cast<DWORD>(rc));
        }
        // A failed write does not stop the others: all three values are attempted, and the first
        // error is the one returned.
        std::optional<OsError> first;
        const DWORD enable = values.enable;
        const LSTATUS set = RegSetValueExW(key.get(), L"ProxyEnable", 0, REG_DWORD,
                                           reinterpret_cast<const BYTE*>(&enable), sizeof enable);
        if (set != ERROR_SUCCESS) {
            first = errorOf(OsStep::write, "RegSetValueEx", static_cast<DWORD>(set));
        }
        // An absent value is deleted from the registry, not written as an empty string.
        auto text = [&](const wchar_t* name, const std::optional<std::string>& value) {
            OsStatus done = value ? writeString(key.get(), name, *value) : deleteValue(key.get(), name);
            if (!done && !first) {
                first = done.error();
            }
        };
        text(L"ProxyServer", values.server);
        text(L"ProxyOverride", values.override);
        if (first) {
            return *first;
        }
        return success();
    }

    // --- Logon commands ---

    OsStatus setAutostart(const std::string& name, const std::string& command) override {
        return setValue(kRunKey, name, command);
    }
    OsStatus removeAutostart(const std::string& name) override { return removeValue(kRunKey, name); }
    OsResult<std::optional<std::string>> autostart(const std::string& name) override {
        return readString(HKEY_CURRENT_USER, kRunKey, wide(name).c_str());
    }
    OsStatus setRunOnce(const std::string& name, const std::string& command) override {
        // Windows removes a RunOnce value when it runs the command, so the entry serves for a
        // single logon, unlike one under Run.
        return setValue(kRunOnceKey, name, command);
    }
    OsStatus removeRunOnce(const std::string& name) override { return removeValue(kRunOnceKey, name); }
    OsResult<std::optional<std::string>> runOnce(const std::string& name) override {
        return readString(HKEY_CURRENT_USER, kRunOnceKey, wide(name).c_str());
    }

    // --- Machine facts ---

    OsResult<std::optional<std::string>> machineGuid() override {
        // Names the 64-bit registry view explicitly, the one where Windows keeps this value.
        return readString(HKEY_LOCAL_MACHINE, kCryptographyKey, L"MachineGuid", KEY_WOW64_64KEY);
    }
    OsResult<std::optional<std::string>> systemProductName() override {
        return readString(HKEY_LOCAL_MACHINE, kBiosKey, L"SystemProductName", KEY_WOW64_64KEY);
    }

    OsResult<std::vector<std::uint8_t>> smbiosTable() override {
        // With no buffer the call returns the size needed; zero means failure.
        const UINT size = GetSystemFirmwareTable(kRsmb, 0, nullptr, 0);
        if (size == 0) {
            return errorOf(OsStep::read, "GetSystemFirmwareTable", GetLastError());
        }
        // The raw data begins with an 8-byte header, so 8 bytes or fewer hold no table. That case
        // and an oversized table give an empty result, not an error.
        if (size <= 8 || size > kMaxFirmwareTableBytes) {
            return std::vector<std::uint8_t>{};
        }
        std::vector<std::uint8_t> table(size, 0);
        const UINT fetched = GetSystemFirmwareTable(kRsmb, 0, table.data(), size);
        if (fetched == 0) {
            return errorOf(OsStep::read, "GetSystemFirmwareTable", GetLastError());
        }
        // The second call may report another size than the first. Taking the smaller one drops
        // unused bytes and keeps the vector from growing past what was allocated.
        table.resize(std::min<std::size_t>(fetched, size));
        return table;
    }

    OsResult<std::uint32_t> osBuildNumber() override {
        // GetVersionEx answers what the manifest claims; the kernel's own call does not lie.
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                              reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                        : nullptr;
        if (!fn) {
            return errorOf(OsStep::load, "RtlGetVersion", ERROR_PROC_NOT_FOUND);
        }
        OSVERSIONINFOW info = {};
        info.dwOSVersionInfoSize = sizeof info;
        const LONG status = fn(&info);
        if (status != 0) {
            // The call returns an NTSTATUS and does not set the last error, so the error is built
            // by hand with an empty message.
            return OsError{OsStep::call, "RtlGetVersion", static_cast<std::uint32_t>(status), {}};
        }
        return static_cast<std::uint32_t>(info.dwBuildNumber);
    }

    OsResult<std::string> osVersionText() override {
        RegKey key;
        const LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, 0,
                                         KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.out());
        if (rc != ERROR_SUCCESS) {
            return errorOf(OsStep::open, "RegOpenKeyEx", static_cast<DWORD>(rc));
        }
        auto product = readString(key.get(), L"ProductName");
        auto build = readString(key.get(), L"CurrentBuildNumber");
        auto major = readDword(key.get(), L"CurrentMajorVersionNumber");
        auto minor = readDword(key.get(), L"CurrentMinorVersionNumber");
        auto version = readString(key.get(), L"CurrentVersion");
        // The build number is the one required value. A failed read returns its own error, and a
        // missing value is reported as "file not found"; problems with the other values just
        // shorten the text.
        if (!build || !build.value()) {
            return build ? errorOf(OsStep::read, "RegQueryValueEx", ERROR_FILE_NOT_FOUND) : build.error();
        }
        std::string text =
            "\"" + (product && product.value() ? *product.value() : std::string("Windows")) + "\" ";
        // Product "Windows 10 Pro", major 10, minor 0 and build 19045 give: "Windows 10 Pro" 10.0
        // (Build 19045). Without both numbers the CurrentVersion text is used, such as 6.1.
        if (major && major.value() && minor && minor.value()) {
            text += std::to_string(*major.value()) + "." + std::to_string(*minor.value());
        } else if (version && version.value()) {
            text += *version.value();
        }
        return text + " (Build " + *build.value() + ")";
    }

    OsResult<std::string> hostName() override {
        DWORD size = 0;
        // This call is expected to fail; it is made for the size, which includes the terminator.
        // The second call sets the size without it, so "desk-pc" gives 8 and then 7, and the
        // resize drops the extra unit.
        GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
        if (size == 0) {
            return errorOf(OsStep::call, "GetComputerNameEx", GetLastError());
        }
        std::wstring name(size, L'\0');
        if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) {
            return errorOf(OsStep::call, "GetComputerNameEx", GetLastError());
        }
        name.resize(size);
        return narrow(name);
    }

    // --- Session ---

    void idleTime(IdleAnswer done) override {
        LASTINPUTINFO info = {};
        info.cbSize = sizeof info;
        if (!GetLastInputInfo(&info)) {
            done(errorOf(OsStep::call, "GetLastInputInfo", GetLastError()));
            return;
        }
        // Both values are 32-bit millisecond counts that wrap after about 49.7 days, so the later
        // one can be the smaller number. The callback runs before this method returns, here and on
        // failure.
        done(std::chrono::milliseconds(tickDifference(info.dwTime, GetTickCount())));
    }

    OsResult<std::uint32_t> appsUseLightTheme() override {
        RegKey key;
        const LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kPersonalizeKey, 0, KEY_QUERY_VALUE, key.out());
        if (rc != ERROR_SUCCESS) {
            return errorOf(OsStep::open, "RegOpenKeyEx", static_cast<DWORD>(rc));
        }
        auto value = readDword(key.get(), L"AppsUseLightTheme");
        if (!value) {
            return value.error();
        }
        // A missing value is an error and not a default, so the caller can tell "not set" from a
        // stored 0.
        if (!value.value()) {
            return errorOf(OsStep::read, "RegQueryValueEx", ERROR_FILE_NOT_FOUND);
        }
        return static_cast<std::uint32_t>(*value.value());
    }

    std::string instanceName() override {
        // Pipe names are machine-wide: the user's SID and the session keep copies apart, and
        // no other user can guess a name that passes `peerIsThisUser`.
        DWORD session = 0;
        // If this call fails the session stays 0. User S-1-5-18 in session 2 gives
        // "torrelin_desktop-S-1-5-18-2"; a SID that cannot be read becomes "unknown".
        ProcessIdToSessionId(GetCurrentProcessId(), &session);
        return "torrelin_desktop-" + win_os::currentUserSid().value_or("unknown") + "-" +
               std::to_string(session);
    }

    bool peerIsThisUser(std::intptr_t handle) override {
        // Expects the client end of a connected pipe and asks which process serves it. That
        // process must share both our session and our user; a failed lookup at any step counts as
        // a mismatch.
        ULONG server = 0;
        if (!GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(handle), &server)) {
            return false;
        }
        DWORD ours = 0;
        DWORD theirs = 0;
        if (!ProcessIdToSessionId(GetCurrentProcessId(), &ours) || !ProcessIdToSessionId(server, &theirs) ||
            ours != theirs) {
            return false;
        }
        const auto sid = win_os::processUserSid(server);
        // The first test is needed because two failed lookups are both absent and would compare
        // equal.
        return sid && sid == win_os::currentUserSid();
    }

    // --- Processes ---

    std::optional<std::filesystem::path> processImagePath(std::int64_t pid) override {
        // Process ids are 32-bit and 0 is not a process that can be opened. Without the upper
        // bound the cast below would wrap, turning 0x100000004 into process 4.
        if (pid <= 0 || pid > 0xFFFFFFFFll) {
            return std::nullopt;
        }
        // The limited right is enough for the image path and is granted for many processes that
        // refuse full query access.
        HANDLE process = OpenProcess(kProcessQueryLimitedInformation, FALSE, static_cast<DWORD>(pid));
        if (!process) {
            return std::nullopt;
        }
        std::wstring buffer(kImagePathUnits, L'\0');
        // Goes in as the buffer's capacity and comes out as the path's length without the
        // terminator, which the resize below relies on.
        DWORD size = kImagePathUnits;
        const BOOL ok = QueryFullProcessImageNameW(process, 0, buffer.data(), &size);
        CloseHandle(process);
        if (!ok) {
            return std::nullopt;
        }
        buffer.resize(size);
        return std::filesystem::path(buffer);
    }

    bool endProcess(std::int64_t pid, bool) override {
        if (pid <= 0 || pid > 0xFFFFFFFFll) {
            return false;
        }
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
        if (!process) {
            return false;
        }
        // Ends the process at once with exit code 1, giving it no chance to save or clean up.
        // Success means that termination has begun; the process may still exist for a moment.
        const bool ok = TerminateProcess(process, 1) != 0;
        CloseHandle(process);
        return ok;
    }

    // Matches endProcess, which ignores its second argument and has just the forced way to end a
    // process.
    bool canAskToEnd() const override { return false; }
    // --- Update installer ---

    bool canStartInstallers() const override { return true; }

    OsStatus startInstaller(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                            const std::filesystem::path& workingDir) override {
        // CreateProcessW may modify the command line while it works, so it gets a writable string
        // of its own.
        std::wstring line = wide(windowsCommandLine(narrow(program.wstring()), arguments));
        const std::wstring directory = workingDir.wstring();
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started{};
        // The installer inherits no handles, gets its own process group, so a Ctrl+C sent to ours
        // does not reach it, and does not take over our error mode. An empty working directory is
        // passed as null, which means our current one.
        if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                           CREATE_NEW_PROCESS_GROUP | CREATE_DEFAULT_ERROR_MODE, nullptr,
                           directory.empty() ? nullptr : directory.c_str(), &startup, &started)) {
            // Detached: nothing here waits for the installer.
            CloseHandle(started.hThread);
            CloseHandle(started.hProcess);
            return success();
        }
        const DWORD code = GetLastError();
        // Just this code leads on to the shell; any other failure is final.
        if (code != kElevationRequired) {
            return errorOf(OsStep::call, "CreateProcess", code);
        }
        // An installer whose manifest asks for administrator rights starts through the shell,
        // which shows the elevation prompt.
        auto shellExecute = _shell32.function<ShellExecuteExFn>("ShellExecuteExW");
        if (!shellExecute) {
            return _shell32.failure() ? *_shell32.failure()
                                      : errorOf(OsStep::load, "ShellExecuteExW", ERROR_PROC_NOT_FOUND);
        }
        // Holds the arguments alone, since the program is named separately in the request.
        const std::wstring parameters = wide(windowsArguments(arguments));
        SHELLEXECUTEINFOW request{};
        request.cbSize = sizeof(request);
        // The first flag makes the call finish its work before returning, without relying on a
        // message loop in this thread. The second suppresses the shell's error boxes, so failures
        // reach the caller as a code.
        request.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        // This verb asks for elevation. If the user declines the prompt, the call fails and the
        // error is returned like any other.
        request.lpVerb = L"runas";
        request.lpFile = program.c_str();
        request.lpParameters = parameters.c_str();
        request.lpDirectory = directory.empty() ? nullptr : directory.c_str();
        request.nShow = SW_SHOWNORMAL;
        if (!shellExecute(&request)) {
            return errorOf(OsStep::call, "ShellExecuteEx", GetLastError());
        }
        return success();
    }

    // --- Conventions ---

    std::filesystem::path dataDirectory() override {
        if (auto appData = environment(L"APPDATA")) {
            return *appData / L"Torrelin";
        }
        std::error_code ec;
        // The current directory is the last resort. It is evaluated even when USERPROFILE is set,
        // and the error_code overload keeps a failure there from throwing.
        const std::filesystem::path profile =
            environment(L"USERPROFILE").value_or(std::filesystem::current_path(ec));
        return profile / L"AppData" / L"Roaming" / L"Torrelin";
    }

    std::filesystem::path updateDirectory() override {
        // The user's own temporary folder (under the profile), not a machine-wide one.
        wchar_t buffer[MAX_PATH + 1] = {};
        const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
        // On success the length excludes the terminator; if the buffer is too small, it is the
        // size needed instead. Both 0 and anything above MAX_PATH therefore mean that the buffer
        // holds no usable path.
        if (length == 0 || length > MAX_PATH) {
            return dataDirectory() / L"update";
        }
        return std::filesystem::path(buffer) / L"Torrelin-update";
    }

    std::string coreExecutableName() override { return "xray.exe"; }

    std::string systemWord() override { return "Windows"; }

private:
    // A variable's value as the system keeps it (UTF-16, so any user name works); absent
    // when unset or empty.
    static std::optional<std::filesystem::path> environment(const wchar_t* name) {
        // The pointer refers to the C runtime's own environment storage, so the value is copied
        // into a path before returning.
        const wchar_t* value = _wgetenv(name);
        if (!value || !*value) {
            return std::nullopt;
        }
        return std::filesystem::path(value);
    }

    // Call this after a function lookup returned null: the lookup has then tried the load, so a
    // recorded failure means the library is missing, and no failure means that it lacks the named
    // function.
    OsError _wininetFailure(const char* function) {
        if (auto failure = _wininet.failure()) {
            return *failure;
        }
        return errorOf(OsStep::load, function, ERROR_PROC_NOT_FOUND);
    }

    static OsStatus setValue(const wchar_t* subKey, const std::string& name, const std::string& command) {
        RegKey key;
        // Opens the key, or creates it if it does not exist yet, so the first command can be
        // stored in a profile without one.
        const LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, subKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                           key.out(), nullptr);
        if (rc != ERROR_SUCCESS) {
            return errorOf(OsStep::open, "RegCreateKeyEx", static_cast<DWORD>(rc));
        }
        return writeString(key.get(), wide(name).c_str(), command);
    }

    static OsStatus removeValue(const wchar_t* subKey, const std::string& name) {
        RegKey key;
        const LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, subKey, 0, KEY_SET_VALUE, key.out());
        // Without the key there is no value to remove, so the goal is already met.
        if (rc == ERROR_FILE_NOT_FOUND) {
            return success();
        }
        if (rc != ERROR_SUCCESS) {
            return errorOf(OsStep::open, "RegOpenKeyEx", static_cast<DWORD>(rc));
        }
        return deleteValue(key.get(), wide(name).c_str());
    }

    SystemLibrary _wininet{L"wininet.dll"};
    SystemLibrary _rasapi{L"rasapi32.dll"};
    SystemLibrary _shell32{L"shell32.dll"};
};

} // namespace

std::unique_ptr<Platform> systemPlatform() {
    return std::make_unique<WinPlatform>();
}

} // namespace torrelin::platform
