// The Windows operating-system layer against a real Win32 implementation (Wine on the build
// machine). Wine's WinINet differs from Windows in details, so this checks the plumbing:
// values go in through one call and come back out through another.

#include "platform/platform.h"
#include "platform/win/winnotifications.h"
#include "platform/win/winutil.h"

#include <shellapi.h>
#include <wincrypt.h>
// after windows.h
#include <tlhelp32.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace torrelin;
using namespace torrelin::platform;

namespace {

// Raised by check() and read at the end of main(), which turns it into the exit code.
int failures = 0;

// Records a failure and carries on, so callers have to test a result again before they dereference
// it. The detail is printed on success too, and its argument is evaluated either way: an
// expression passed there must be valid for both outcomes.
void check(bool ok, const std::string& what, const std::string& detail = {}) {
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : " -- ",
                detail.c_str());
    failures += ok ? 0 : 1;
}

// Empty on success, which makes check() leave out the separator; error() is read only when there
// is no value.
template <typename T> std::string why(const OsResult<T>& r) {
    return r ? std::string() : r.error().text();
}

std::string show(const OsResult<RegistryProxy>& r) {
    if (!r) {
        return why(r);
    }
    return "enable=" + std::to_string(r->enable) + " server=" + r->server.value_or("<none>") +
           " override=" + r->override.value_or("<none>");
}

// The socks entry has a different port from the other two, so a list cut down to one entry can't
// pass for the whole.
const std::string kOurs = "http=127.0.0.1:10809;https=127.0.0.1:10809;socks=127.0.0.1:10808";
const std::string kBypass = "localhost;127.*;10.*;172.16.*;192.168.*;<local>";

// Runs each entry through set, read, remove and read again. The command mixes quotes, blanks and
// Cyrillic letters, so a lossy conversion between UTF-8 and UTF-16 would show in the comparison.
void logonCommands(Platform& os) {
    const std::string name = "Torrelin.WineCheck";
    const std::string command = "\"C:\\Program Files\\Торрелин\\Torrelin.exe\" --minimized";

    auto set = os.setAutostart(name, command);
    check(bool(set), "Run: set", why(set));
    auto read = os.autostart(name);
    check(read && read.value() == command, "Run: reads back what was set (UTF-8 round trip)", why(read));
    check(bool(os.removeAutostart(name)), "Run: remove");
    read = os.autostart(name);
    // Two levels are told apart here: the call itself succeeds, and the value inside it is empty.
    // An entry that doesn't exist is therefore not an error.
    check(read && !read.value(), "Run: gone after remove", why(read));
    // The entry is already gone at this point, so this is the repeated removal.
    check(bool(os.removeAutostart(name)), "Run: removing a missing value counts as success");

    set = os.setRunOnce(name, command);
    check(bool(set), "RunOnce: set", why(set));
    read = os.runOnce(name);
    check(read && read.value() == command, "RunOnce: reads back", why(read));
    check(bool(os.removeRunOnce(name)), "RunOnce: remove");
    read = os.runOnce(name);
    check(read && !read.value(), "RunOnce: gone after remove", why(read));
}

void internetSettingsRegistry(Platform& os) {
    const RegistryProxy on{1, kOurs, kBypass};
    auto w = os.writeRegistry(on);
    check(bool(w), "Internet Settings: write", why(w));
    auto r = os.readRegistry();
    check(r && r.value() == on, "Internet Settings: reads back enable, server and override", why(r));

    // An empty optional asks for the value to be deleted, not to be written as an empty string.
    const RegistryProxy off{0, std::nullopt, std::nullopt};
    w = os.writeRegistry(off);
    check(bool(w), "Internet Settings: write with values deleted", why(w));
    r = os.readRegistry();
    check(r && r.value() == off, "Internet Settings: deleted values read as absent", why(r));
    // The same write again, now with nothing left to delete.
    w = os.writeRegistry(off);
    check(bool(w), "Internet Settings: deleting missing values counts as success", why(w));
}

// The steps build on each other: the proxy is set, switched off by flags, switched on again and
// finally cleared, each time read back through WinINet, and after the first two through the
// registry as well. Reordering them would change what the later checks see.
void perConnection(Platform& os) {
    // Wine refuses the dialog's flags (option 10), so a query that works here has also gone
    // through the fallback to the plain flags.
    auto before = os.query(std::nullopt);
    check(bool(before), "WinINet: LAN query", why(before));

    auto set = os.set(std::nullopt, ConnectionProxy{kProxyTypeDirect | kProxyTypeProxy, kOurs, kBypass});
    check(bool(set), "WinINet: LAN set", why(set));
    auto now = os.query(std::nullopt);
    // Wine's WinINet reads back only the list's http entry, and keeps no bypass; the layer
    // answers the stored list, as Windows reads back all of it as set.
    auto stored = os.readRegistry();
    // Read from the registry, so this shows that the WinINet call reached the stored settings and
    // not just its own session.
    check(stored && stored->server == kOurs && stored->enable == 1,
          "WinINet: set reaches the stored ProxyEnable and ProxyServer", show(stored));
    check(now && now->server == kOurs, "WinINet: the whole server list reads back",
          now ? now->server.value_or("<none>") : why(now));
    check(now && (now->flags & kProxyTypeProxy), "WinINet: proxy bit reads back",
          now ? std::to_string(now->flags) : why(now));

    // Windows answers both notices without a handle; Wine only the first.
    auto notified = os.notifyChanged();
    // A failure is tolerated from the REFRESH option alone; one from another call still fails the
    // check.
    check(notified || notified.error().function == "InternetSetOption(REFRESH)",
          "WinINet: settings-changed notice accepted", why(notified));

    // Only the flags change: the proxy switched off and on again keeps its server.
    auto flagsSet = os.setFlags(std::nullopt, kProxyTypeDirect);
    // No server is passed here, so the list found afterwards can only be the one stored earlier.
    check(bool(flagsSet), "WinINet: flags alone set to direct", why(flagsSet));
    now = os.query(std::nullopt);
    stored = os.readRegistry();
    check(now && !(now->flags & kProxyTypeProxy), "WinINet: proxy bit off",
          now ? std::to_string(now->flags) : why(now));
    check(stored && stored->server == kOurs, "WinINet: the whole server list kept when only the flags change",
          show(stored));
    flagsSet = os.setFlags(std::nullopt, kProxyTypeDirect | kProxyTypeProxy);
    now = os.query(std::nullopt);
    // A passing result needs all three: the call worked, the query worked and the bit is back.
    check(flagsSet && now && (now->flags & kProxyTypeProxy), "WinINet: proxy bit back on",
          now ? std::to_string(now->flags) : why(now));

    // Leaves the connection direct and without a server, so the run doesn't end with a proxy that
    // nothing listens behind.
    set = os.set(std::nullopt, ConnectionProxy{kProxyTypeDirect, std::nullopt, std::nullopt});
    check(bool(set), "WinINet: LAN set back to direct", why(set));
    now = os.query(std::nullopt);
    check(now && !now->server && !(now->flags & kProxyTypeProxy), "WinINet: empty server reads as absent",
          now ? now->server.value_or("<none>") : why(now));

    auto entries = os.dialUpEntries();
    // Holds only on a machine without dial-up or VPN entries; one that has them would fail here.
    check(entries && entries->empty(), "RAS: no dial-up entries", why(entries));
}

void machine(Platform& os) {
    auto guid = os.machineGuid();
    check(bool(guid), "MachineGuid: read (64-bit view)", why(guid));
    // An absent GUID is a valid answer, so its length is checked only when there is one: 32 hex
    // digits and 4 hyphens make 36.
    if (guid && guid.value()) {
        check(guid.value()->size() == 36, "MachineGuid: looks like a GUID", *guid.value());
    }
    auto product = os.systemProductName();
    // Passes for an absent name too; only a failed read counts against it.
    check(bool(product), "SystemProductName: read or absent", why(product));

    auto table = os.smbiosTable();
    check(bool(table), "SMBIOS: GetSystemFirmwareTable answered", why(table));
    if (table && !table->empty()) {
        const auto& t = table.value();
        // Bytes 4 to 7 hold the length of the table, lowest byte first: 10 02 00 00 in hex gives
        // 16 + 512 = 528. The top byte is widened to unsigned before the shift, since a value of
        // 0x80 or more would otherwise move into the sign bit of an int.
        const std::uint32_t length = t[4] | (t[5] << 8) | (t[6] << 16) | (std::uint32_t(t[7]) << 24);
        // The length doesn't count the 8-byte header, so a table of 528 bytes needs a buffer of at
        // least 536. A longer buffer is accepted.
        check(t.size() > 8 && 8 + std::size_t(length) <= t.size(), "SMBIOS: header length fits the table",
              std::to_string(t.size()) + " bytes, table " + std::to_string(length));
    }

    auto build = os.osBuildNumber();
    check(build && build.value() > 0, "build number", build ? std::to_string(build.value()) : why(build));
    auto text = os.osVersionText();
    check(text && text->find("(Build ") != std::string::npos, "version text names the build",
          text ? text.value() : why(text));
    auto host = os.hostName();
    check(host && !host->empty(), "host name", host ? host.value() : why(host));
}

void session(Platform& os) {
    // The tick counter is 32 bits wide and starts again at zero. From 0xFFFFFF00 it takes 0x100
    // ticks to the wrap and 0x100 after it, 0x200 together, which unsigned subtraction gives
    // directly.
    check(tickDifference(0xFFFFFF00u, 0x100u) == 0x200u, "tick difference across the wrap");
    int answers = 0;
    // The callback captures a local by reference, so it has to run before this function returns.
    // The count checked below proves that it ran once and during the call.
    os.idleTime([&answers](OsResult<std::chrono::milliseconds> idle) {
        ++answers;
        check(bool(idle), "last input time", idle ? std::to_string(idle->count()) + " ms" : why(idle));
    });
    check(answers == 1, "last input time: answered once, before the call returns");

    const DWORD dark = 0;
    // Written with the Win32 call directly, so the layer's reader is tested against a value it
    // didn't write itself. Zero stands for the dark theme.
    const LSTATUS rc = RegSetKeyValueW(HKEY_CURRENT_USER,
                                       L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                       L"AppsUseLightTheme", REG_DWORD, &dark, sizeof dark);
    check(rc == ERROR_SUCCESS, "AppsUseLightTheme: test value written", std::to_string(rc));
    auto light = os.appsUseLightTheme();
    check(light && light.value() == 0, "AppsUseLightTheme: reads back", why(light));
}

void processes(Platform& os) {
    auto self = os.processImagePath(GetCurrentProcessId());
    // Tied to the name of the built program: renaming the executable breaks this check.
    check(self && self->filename() == "wintest.exe", "image path of this process",
          self ? win_os::narrow(self->wstring()) : "<none>");
    check(!os.processImagePath(0), "pid 0 has no image path");
    // The parameter is signed, so a negative number can reach the layer and has to give no path,
    // not some other process.
    check(!os.processImagePath(-5), "negative pid has no image path");
    // A number so high that no process is expected to hold it, though it is still positive as a
    // signed 32-bit value.
    check(!os.processImagePath(0x7FFFFFF0), "unused pid has no image path");
}

// Changes this process's own environment and doesn't put it back, which is why main() runs it
// last: the other checks see the real folders.
void conventions(Platform& os) {
    const std::wstring appData = L"C:\\Users\\Иван\\AppData\\Roaming";
    _wputenv_s(L"APPDATA", appData.c_str());
    check(os.dataDirectory() == std::filesystem::path(appData) / L"Torrelin", "data folder under APPDATA",
          win_os::narrow(os.dataDirectory().wstring()));
    // An empty value removes the variable from the environment, which sends the layer to its
    // fallback under the profile.
    _wputenv_s(L"APPDATA", L"");
    _wputenv_s(L"USERPROFILE", L"C:\\Users\\u");
    check(os.dataDirectory() == std::filesystem::path(L"C:\\Users\\u\\AppData\\Roaming\\Torrelin"),
          "data folder under the profile without APPDATA", win_os::narrow(os.dataDirectory().wstring()));
    check(os.coreExecutableName() == "xray.exe", "core executable name");
    check(os.systemWord() == "Windows", "system word");
}

// The guard's pipe name holds the user's SID and the session; a pipe's server is recognised as
// this user's from the client's handle, and anything that is not a pipe is not.
void instanceGuard(Platform& os) {
    const std::string name = os.instanceName();
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    const auto sid = win_os::currentUserSid();
    check(sid && sid->rfind("S-1-", 0) == 0, "current user SID", sid.value_or("<none>"));
    // If the SID couldn't be read, the question mark makes the comparison fail instead of
    // dereferencing an empty optional.
    check(name == "torrelin_desktop-" + sid.value_or("?") + "-" + std::to_string(session),
          "pipe name: user SID and session", name);

    const std::wstring path = L"\\\\.\\pipe\\" + win_os::wide(name);
    // One instance is enough. The client below can open it although the server never waits for a
    // connection, so a single thread plays both ends.
    HANDLE server = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                     4096, 0, nullptr);
    check(server != INVALID_HANDLE_VALUE, "pipe server created", win_os::messageOf(GetLastError()));
    HANDLE client =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    check(client != INVALID_HANDLE_VALUE, "pipe client connected", win_os::messageOf(GetLastError()));
    // The client's handle is passed, since that is the end a second start of the program would
    // hold. The server is this very process, so the answer has to be yes.
    check(os.peerIsThisUser(reinterpret_cast<std::intptr_t>(client)), "own pipe server is this user's");
    CloseHandle(client);
    CloseHandle(server);

    check(!os.peerIsThisUser(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)), "no handle: not ours");
    const std::filesystem::path file = std::filesystem::temp_directory_path() / L"torrelin-guard-check.txt";
    // A valid handle of the wrong kind, unlike the invalid one above: the layer has to find out
    // that no pipe is behind it.
    HANDLE plain = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    check(!os.peerIsThisUser(reinterpret_cast<std::intptr_t>(plain)), "a file is no pipe server");
    // Closed before the deletion: the file was opened without sharing, so deleting it while the
    // handle is open would fail.
    CloseHandle(plain);
    DeleteFileW(file.c_str());

    const auto updates = os.updateDirectory();
    std::error_code ignored;
    check(updates == std::filesystem::temp_directory_path(ignored) / L"Torrelin-update",
          "update folder in the user's temporary folder", win_os::narrow(updates.wstring()));
}

// Run with wininet.dll and rasapi32.dll disabled (WINEDLLOVERRIDES): every proxy call reports
// the load failure, the notices and the dial-up list quietly do nothing, the registry still works.
void missingLibraries(Platform& os) {
    auto q = os.query(std::nullopt);
    // The step tells a library that couldn't be loaded from a call that was made and failed.
    check(!q && q.error().step == OsStep::load && q.error().message.find("wininet.dll") != std::string::npos,
          "no wininet.dll: query reports the load failure", why(q));
    auto again = os.query(std::nullopt);
    // The second query must give the same code as the first, so the stored failure mustn't be
    // overwritten by a later error.
    check(!again && again.error().step == OsStep::load && again.error().code == q.error().code,
          "no wininet.dll: the remembered failure again", why(again));
    auto set = os.set(std::nullopt, ConnectionProxy{kProxyTypeDirect | kProxyTypeProxy, kOurs, kBypass});
    check(!set && set.error().step == OsStep::load, "no wininet.dll: set reports the load failure", why(set));
    auto flags = os.setFlags(std::nullopt, kProxyTypeDirect);
    check(!flags && flags.error().step == OsStep::load, "no wininet.dll: flags report the load failure",
          why(flags));
    auto notified = os.notifyChanged();
    // Success, unlike the query and the set calls: without the library there is nothing to notify.
    check(bool(notified), "no wininet.dll: notices do nothing", why(notified));
    auto entries = os.dialUpEntries();
    check(entries && entries->empty(), "no rasapi32.dll: no dial-up entries, no error", why(entries));
    auto w = os.writeRegistry(RegistryProxy{1, kOurs, kBypass});
    auto r = os.readRegistry();
    check(w && r && r->server == kOurs, "no wininet.dll: the registry fallback still works", show(r));
    // Takes back the proxy enabled above, so later programs in the same user profile don't inherit
    // it.
    os.writeRegistry(RegistryProxy{0, std::nullopt, std::nullopt});
}

// The child half of the installer check: writes the arguments it was given, one a line, into
// its working directory, as an installer would see them.
int installerChild(int argc, char** argv) {
    // The relative name puts the file in the working directory, which is what shows that the
    // directory was passed on. Binary mode keeps each line end a single byte, as the parent's
    // comparison expects.
    std::ofstream out("installer-args.txt", std::ios::binary);
    // Starts at 2 to skip the program's name and the mode word that led here.
    for (int i = 2; i < argc; ++i) {
        out << argv[i] << '\n';
    }
    return 0;
}

// Uses this test program as its own installer: the copy started here gets the mode word, lands in
// installerChild() and leaves a file, which this half waits for and compares.
void installer(Platform& os, const char* self) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "torrelin-installer-check";
    // A file left by an earlier run would satisfy the loop below at once, even if the child never
    // started.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The first word selects the child's branch in main(). The others cover the quoting cases of a
    // command line: a blank needs quotes around the argument, an inner quote needs escaping, and a
    // final backslash could swallow a closing quote.
    const std::vector<std::string> arguments{"installer-child", "/SILENT", "with blank", "quote\"d",
                                             "ends\\"};
    // Made absolute because argv[0] may be relative to the current directory, while the child is
    // given another one.
    auto started = os.startInstaller(fs::absolute(self), arguments, dir);
    check(bool(started), "installer: started detached", why(started));
    // A test program may poll: the child is a separate process that finishes on its own.
    const fs::path written = dir / "installer-args.txt";
    // The mode word is missing here because the child skips it.
    const std::string expected = "/SILENT\nwith blank\nquote\"d\nends\\\n";
    std::string text;
    // At most 200 rounds of 50 ms, about 10 seconds. If the start failed, the loop is skipped and
    // the empty text fails the check below.
    for (int i = 0; started && i < 200; ++i) {
        // Opened anew each round. A file that isn't there yet reads as empty and a half-written
        // one as a shorter text; both just lead to another round.
        std::ifstream in(written, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (text == expected) {
            break;
        }
        Sleep(50);
    }
    check(text == expected, "installer: arguments arrive unchanged, in the given working directory", text);
    auto missing = os.startInstaller(dir / "missing.exe", {"/SILENT"}, dir);
    // Checks the function's name as well as the code, so the error has to come from the start
    // itself and not from an earlier step.
    check(!missing && missing.error().function == "CreateProcess" &&
              missing.error().code == ERROR_FILE_NOT_FOUND,
          "installer: a missing program is reported", why(missing));
    std::error_code ignored;
    // The overload with an error code doesn't throw: the child may still be ending with this
    // folder as its working directory, and failing to delete it isn't a test failure.
    fs::remove_all(dir, ignored);
}

// The balloon plumbing: the shell may refuse the icon on a headless desktop, but a click
// message on our window must hand back the payload of the last notification shown.
void notifications() {
    win_os::BalloonNotifications balloons;
    std::string clicked;
    auto status = balloons.init([&](const std::string& payload) { clicked = payload; });
    check(bool(status), "notifications: init", why(status));
    // Without a successful init there may be no window to send the click to, so the rest is
    // skipped; the failure is already counted.
    if (!status) {
        return;
    }
    balloons.show(1, "Подписка", "Осталось 2 дня", "torrelin://open?to=renew&msg=a");
    // The payload differs from the first one, so a click that returned the older notification
    // would be noticed. The empty body is a case of its own.
    balloons.show(2, "Новости", "", "torrelin://open?to=&msg=b");
    // Printed but not checked, since the outcome depends on the desktop.
    std::printf("     notifications: shell says: %s\n",
                balloons.lastError().empty() ? "shown" : balloons.lastError().c_str());
    // SendMessage returns after the window procedure has handled the message, so the payload is
    // there for the check without a message loop; a posted message would need one. The low word
    // carries the event and the high word the icon's number.
    SendMessageW(balloons.window(), win_os::BalloonNotifications::kCallbackMessage, 0,
                 MAKELPARAM(NIN_BALLOONUSERCLICK, win_os::BalloonNotifications::kIconId));
    check(clicked == "torrelin://open?to=&msg=b", "notifications: a click opens the last one shown", clicked);
}

// With the program running: its guard listens on this user's pipe name, and the pipe's server
// passes the owner check a second start makes before handing its arguments over.
void runningGuard(Platform& os) {
    const std::wstring path = L"\\\\.\\pipe\\" + win_os::wide(os.instanceName());
    HANDLE client = INVALID_HANDLE_VALUE;
    // Up to 50 tries with waits of at most 100 ms, about 5 seconds. The wait returns at once when
    // no pipe of that name exists, so without the program the loop ends much sooner.
    for (int i = 0; i < 50 && client == INVALID_HANDLE_VALUE; ++i) {
        // Between two clients the guard's pipe is briefly busy.
        WaitNamedPipeW(path.c_str(), 100);
        client =
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    check(client != INVALID_HANDLE_VALUE, "the running program's pipe under this user's name",
          win_os::messageOf(GetLastError()));
    check(os.peerIsThisUser(reinterpret_cast<std::intptr_t>(client)), "its server is this user's");
    CloseHandle(client);
}

// Adds the PEM certificate in `file` to the user's trusted roots, as a user trusting a CA
// does: Schannel verifies against the system's stores only.
int trustRoot(const char* file) {
    std::ifstream in(file, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    // A first pass without a buffer: it checks the text and stores the decoded size, which the
    // second call then fills. A length of 0 tells the function to stop at the terminating zero.
    if (pem.empty() ||
        !CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
        std::printf("FAILED: no certificate in %s\n", file);
        return 1;
    }
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);
    if (!CertAddEncodedCertificateToSystemStoreW(L"ROOT", der.data(), size)) {
        std::printf("FAILED: adding the root: %s\n", win_os::messageOf(GetLastError()).c_str());
        return 1;
    }
    return 0;
}

// The top-level windows (shown or not) of every process whose image is `image`.
std::vector<HWND> windowsOf(const std::wstring& image) {
    std::vector<DWORD> pids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W entry{};
        // Process32FirstW fails unless the structure's size is filled in beforehand.
        entry.dwSize = sizeof entry;
        for (bool more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            // Image names are compared without regard to case, as Windows treats file names.
            if (_wcsicmp(entry.szExeFile, image.c_str()) == 0) {
                pids.push_back(entry.th32ProcessID);
            }
        }
        CloseHandle(snapshot);
    }
    // The callback can't capture anything and gets a single parameter, so the input and the result
    // travel together behind one pointer. EnumWindows returns only when it has finished, so the
    // local outlives its use.
    struct Search {
        std::vector<DWORD> pids;
        std::vector<HWND> found;
    } search{pids, {}};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            for (DWORD p : s->pids) {
                if (p == pid) {
                    s->found.push_back(window);
                }
            }
            // Asks for the next window even after a match, since one process can own several.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Ends the session for the program as Windows does at log-off: every top-level window of
// `image` is asked WM_QUERYENDSESSION and, when none refuses, told WM_ENDSESSION.
int endSession(const char* image) {
    const std::vector<HWND> windows = windowsOf(win_os::wide(image));
    if (windows.empty()) {
        std::printf("FAILED: no window of %s\n", image);
        return 1;
    }
    bool agreed = true;
    for (HWND window : windows) {
        DWORD_PTR answer = 0;
        // Zero means the window didn't answer within 5 seconds or the call failed; the window's
        // own reply is in `answer`. A window that doesn't answer ends the run before any of them
        // is told that the session ends.
        if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                                 &answer)) {
            std::printf("FAILED: WM_QUERYENDSESSION not answered\n");
            return 1;
        }
        // A refusal doesn't stop the loop, so the remaining windows are asked as well.
        agreed = agreed && answer != FALSE;
    }
    for (HWND window : windows) {
        DWORD_PTR ignored = 0;
        // Sent after a refusal too, then with FALSE, which tells the windows that the session goes
        // on. The result is ignored because a program may close its window while handling this.
        SendMessageTimeoutW(window, WM_ENDSESSION, agreed ? TRUE : FALSE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                            5000, &ignored);
    }
    std::printf("session end sent to %zu window(s)%s\n", windows.size(), agreed ? "" : ", refused");
    return agreed ? 0 : 1;
}

} // namespace

// The first argument selects a mode, and the helper modes return before the platform layer is
// created. An unknown word, or a mode that lacks its file or image name, falls through to the full
// set of checks.
int main(int argc, char** argv) {
    // Comes first because this is the copy started by installer(): it must write its file and
    // leave without running the checks, or it would start yet another copy.
    if (argc > 1 && std::string(argv[1]) == "installer-child") {
        return installerChild(argc, argv);
    }
    if (argc > 2 && std::string(argv[1]) == "end-session") {
        return endSession(argv[2]);
    }
    if (argc > 2 && std::string(argv[1]) == "trust-root") {
        return trustRoot(argv[2]);
    }
    if (argc > 1 && std::string(argv[1]) == "desktop") {
        // The first window of a Wine session starts the desktop process (and the first
        // program the services), which keep the starter's standard handles: made here, they
        // hold no test's output open.
        HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        std::printf("%s\n", window ? "desktop: started" : "desktop: FAILED");
        // The window isn't destroyed here; it goes away with the process.
        return window ? 0 : 1;
    }
    // Keeps the layer alive until main() returns; the reference below depends on it.
    const auto layer = torrelin::platform::systemPlatform();
    Platform& os = *layer;
    if (argc > 1 && std::string(argv[1]) == "missing-libraries") {
        missingLibraries(os);
    } else if (argc > 1 && std::string(argv[1]) == "running-guard") {
        // Needs the program to be running already, so it isn't part of the default run.
        runningGuard(os);
    } else {
        logonCommands(os);
        internetSettingsRegistry(os);
        perConnection(os);
        machine(os);
        session(os);
        processes(os);
        installer(os, argv[0]);
        notifications();
        instanceGuard(os);
        // Stays last, because it leaves APPDATA and USERPROFILE changed for the rest of the
        // process.
        conventions(os);
    }
    std::printf("%s: %d failure(s)\n", failures ? "FAILED" : "PASSED", failures);
    return failures ? 1 : 0;
}
