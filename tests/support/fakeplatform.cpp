/*
 * Answers operating-system calls from plain in-memory fields that a test fills in and later
 * inspects. Operations named in Call consult the failures scripted through failOn before they
 * touch those fields, so a scripted failure leaves the state as it was. For query, set and
 * setFlags a missing wininet is answered first, then a scripted failure, and only then does the
 * connection, turned into a text key, pick the LAN or a dial-up entry. Logon commands, processes
 * and installer starts are kept in containers, so later calls see what earlier ones changed.
 */
#include "support/fakeplatform.h"

#include <algorithm>

namespace torrelin::platform {

namespace {

// Win32 codes the fake answers with, so that callers see the numbers Windows would give.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorModNotFound = 126;
constexpr std::uint32_t kErrorInvalidParameter = 87;

// An absent connection means the LAN and becomes "", the key that connection() and failOn use for
// it. A present but empty name therefore reaches the LAN too.
std::string key(const InternetSettings::Connection& connection) {
    return connection.value_or(std::string());
}

OsError wininetMissingError() {
    return OsError{OsStep::load, "LoadLibrary", kErrorModNotFound, "wininet.dll"};
}

} // namespace

// The switch has no default, so a compiler can warn when a new enumerator lacks a name; "?" is
// left for values outside the enum. The one-argument failOn puts this text into its error.
std::string FakePlatform::name(Call call) {
    switch (call) {
    case Call::query:
        return "query";
    case Call::set:
        return "set";
    case Call::setFlags:
        return "setFlags";
    case Call::notifyChanged:
        return "notifyChanged";
    case Call::dialUpEntries:
        return "dialUpEntries";
    case Call::readRegistry:
        return "readRegistry";
    case Call::writeRegistry:
        return "writeRegistry";
    case Call::setAutostart:
        return "setAutostart";
    case Call::removeAutostart:
        return "removeAutostart";
    case Call::autostart:
        return "autostart";
    case Call::setRunOnce:
        return "setRunOnce";
    case Call::removeRunOnce:
        return "removeRunOnce";
    case Call::runOnce:
        return "runOnce";
    case Call::machineGuid:
        return "machineGuid";
    case Call::systemProductName:
        return "systemProductName";
    case Call::smbiosTable:
        return "smbiosTable";
    case Call::osBuildNumber:
        return "osBuildNumber";
    case Call::osVersionText:
        return "osVersionText";
    case Call::hostName:
        return "hostName";
    case Call::idleTime:
        return "idleTime";
    case Call::appsUseLightTheme:
        return "appsUseLightTheme";
    case Call::startInstaller:
        return "startInstaller";
    }
    return "?";
}

// Failures add up until clearFailures. A second failure for the same call and connection does not
// replace the first, which keeps winning the lookup.
void FakePlatform::failOn(Call call, OsError error, std::optional<std::string> connection) {
    _failures.push_back(Failure{call, std::move(connection), std::move(error)});
}

// Returns the first match in the order of the failOn calls, so a general failure scripted early
// hides a later one for a single connection. Calls without a connection pass nullopt here, which
// matches only failures scripted without one: a hostName failure scripted for "" never fires.
std::optional<OsError> FakePlatform::_failure(Call call, const std::optional<std::string>& connection) const {
    for (const Failure& f : _failures) {
        if (f.call == call && (!f.connection || f.connection == connection)) {
            return f.error;
        }
    }
    return std::nullopt;
}

// The missing library outranks scripted failures, since a call into a library that did not load
// could not give an error of its own.
std::optional<OsError> FakePlatform::_proxyFailure(Call call, const Connection& connection) const {
    if (wininetMissing) {
        return wininetMissingError();
    }
    return _failure(call, key(connection));
}

// The pointer leads into the live state, so writes through it change what later calls see. Adding
// or removing dialUp entries can invalidate it. Should a name occur twice, the first entry is
// used.
ConnectionProxy* FakePlatform::connection(const std::string& name) {
    if (name.empty()) {
        return &lan;
    }
    auto it = std::find_if(dialUp.begin(), dialUp.end(), [&](const auto& e) { return e.first == name; });
    return it == dialUp.end() ? nullptr : &it->second;
}

OsResult<ConnectionProxy> FakePlatform::query(const Connection& conn) {
    if (auto error = _proxyFailure(Call::query, conn)) {
        return *error;
    }
    const ConnectionProxy* settings = connection(key(conn));
    if (!settings) {
        // An unknown dial-up name is an error, not an empty result, and the error names the read
        // call; set and setFlags report the write call with the same code.
        return OsError{OsStep::read, "InternetQueryOption", kErrorInvalidParameter, {}};
    }
    return *settings;
}

OsStatus FakePlatform::set(const Connection& conn, const ConnectionProxy& settings) {
    if (auto error = _proxyFailure(Call::set, conn)) {
        return *error;
    }
    ConnectionProxy* target = connection(key(conn));
    if (!target) {
        return OsError{OsStep::write, "InternetSetOption", kErrorInvalidParameter, {}};
    }
    // WinINet keeps empty texts as nothing.
    *target = settings;
    // A present but empty server is turned into an absent one, so a query after setting "" differs
    // from what was passed in. Code that compares the two has to allow for this.
    if (target->server && target->server->empty()) {
        target->server.reset();
    }
    if (target->bypass && target->bypass->empty()) {
        target->bypass.reset();
    }
    return success();
}

// Only the flags change. Server and bypass stay stored even when the proxy bit goes off, so
// turning it on again brings the old server back.
OsStatus FakePlatform::setFlags(const Connection& conn, std::uint32_t flags) {
    if (auto error = _proxyFailure(Call::setFlags, conn)) {
        return *error;
    }
    ConnectionProxy* target = connection(key(conn));
    if (!target) {
        return OsError{OsStep::write, "InternetSetOption", kErrorInvalidParameter, {}};
    }
    target->flags = flags;
    return success();
}

OsStatus FakePlatform::notifyChanged() {
    // Unlike the other proxy calls, this one succeeds when wininet is missing. It returns before
    // the scripted failures are looked at and leaves the counter alone, so notifications stays at
    // 0 in that setup.
    if (wininetMissing) {
        return success();
    }
    if (auto error = _failure(Call::notifyChanged)) {
        return *error;
    }
    ++notifications;
    return success();
}

OsResult<std::vector<std::string>> FakePlatform::dialUpEntries() {
    // A missing rasapi gives the same answer as having no entries, and it hides a scripted
    // dialUpEntries failure because it is tested first.
    if (rasapiMissing) {
        return std::vector<std::string>{};
    }
    if (auto error = _failure(Call::dialUpEntries)) {
        return *error;
    }
    std::vector<std::string> names;
    for (const auto& [name, settings] : dialUp) {
        names.push_back(name);
    }
    return names;
}

OsResult<RegistryProxy> FakePlatform::readRegistry() {
    if (auto error = _failure(Call::readRegistry)) {
        return *error;
    }
    // Only the proxy bit is visible here, as 1 or 0; other LAN flags cannot be read through the
    // registry values.
    return RegistryProxy{(lan.flags & kProxyTypeProxy) ? 1u : 0u, lan.server, lan.bypass};
}

OsStatus FakePlatform::writeRegistry(const RegistryProxy& values) {
    if (auto error = _failure(Call::writeRegistry)) {
        return *error;
    }
    // Clearing the bit before setting it again keeps the other LAN flags. With the proxy bit and
    // one more flag set, disabling leaves just that other flag.
    lan.flags = (lan.flags & ~kProxyTypeProxy) | (values.enable ? kProxyTypeProxy : 0u);
    // An absent value and an empty one both erase what was stored, so a caller that wants to keep
    // the server must pass it back in. The same holds for bypass.
    lan.server = values.server && !values.server->empty() ? values.server : std::nullopt;
    lan.bypass = values.override && !values.override->empty() ? values.override : std::nullopt;
    return success();
}

OsStatus FakePlatform::setAutostart(const std::string& name, const std::string& command) {
    if (auto error = _failure(Call::setAutostart)) {
        return *error;
    }
    run[name] = command;
    return success();
}

// Removing a name that is not there also succeeds, so the call can be repeated.
OsStatus FakePlatform::removeAutostart(const std::string& name) {
    if (auto error = _failure(Call::removeAutostart)) {
        return *error;
    }
    run.erase(name);
    return success();
}

// A name that was never set is a successful answer holding nothing; an error comes only from a
// scripted failure. The same split holds for runOnce.
OsResult<std::optional<std::string>> FakePlatform::autostart(const std::string& name) {
    if (auto error = _failure(Call::autostart)) {
        return *error;
    }
    auto it = run.find(name);
    return it == run.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
}

OsStatus FakePlatform::setRunOnce(const std::string& name, const std::string& command) {
    if (auto error = _failure(Call::setRunOnce)) {
        return *error;
    }
    runOnceValues[name] = command;
    return success();
}

OsStatus FakePlatform::removeRunOnce(const std::string& name) {
    if (auto error = _failure(Call::removeRunOnce)) {
        return *error;
    }
    runOnceValues.erase(name);
    return success();
}

OsResult<std::optional<std::string>> FakePlatform::runOnce(const std::string& name) {
    if (auto error = _failure(Call::runOnce)) {
        return *error;
    }
    auto it = runOnceValues.find(name);
    return it == runOnceValues.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
}

OsResult<std::optional<std::string>> FakePlatform::machineGuid() {
    if (auto error = _failure(Call::machineGuid)) {
        return *error;
    }
    return machineGuidValue;
}

OsResult<std::optional<std::string>> FakePlatform::systemProductName() {
    if (auto error = _failure(Call::systemProductName)) {
        return *error;
    }
    return productName;
}

OsResult<std::vector<std::uint8_t>> FakePlatform::smbiosTable() {
    if (auto error = _failure(Call::smbiosTable)) {
        return *error;
    }
    // A table of unusable size reads as empty, not as an error: 8 bytes give an empty result, 9
    // bytes come back whole.
    if (firmware.size() <= 8 || firmware.size() > kMaxFirmwareTableBytes) {
        return std::vector<std::uint8_t>{};
    }
    return firmware;
}

OsResult<std::uint32_t> FakePlatform::osBuildNumber() {
    if (auto error = _failure(Call::osBuildNumber)) {
        return *error;
    }
    return build;
}

OsResult<std::string> FakePlatform::osVersionText() {
    if (auto error = _failure(Call::osVersionText)) {
        return *error;
    }
    return versionText;
}

OsResult<std::string> FakePlatform::hostName() {
    if (auto error = _failure(Call::hostName)) {
        return *error;
    }
    return host;
}

// Calls done exactly once on either path; the early return after an error prevents a second
// answer. Since done runs inside this call, the caller must have whatever it uses ready
// beforehand.
void FakePlatform::idleTime(IdleAnswer done) {
    if (auto error = _failure(Call::idleTime)) {
        done(*error);
        return;
    }
    done(std::chrono::milliseconds(tickDifference(lastInputTick, tickCount)));
}

OsResult<std::uint32_t> FakePlatform::appsUseLightTheme() {
    if (auto error = _failure(Call::appsUseLightTheme)) {
        return *error;
    }
    // A cleared lightTheme acts as a missing registry value and gives an error, whereas a missing
    // autostart name gives a successful empty answer.
    if (!lightTheme) {
        return OsError{OsStep::read, "RegGetValue", kErrorFileNotFound, {}};
    }
    return *lightTheme;
}

std::optional<std::filesystem::path> FakePlatform::processImagePath(std::int64_t pid) {
    // Zero and negative pids are refused before the lookup, even if a test has put such a key into
    // processes.
    if (pid <= 0) {
        return std::nullopt;
    }
    auto it = processes.find(pid);
    return it == processes.end() ? std::nullopt : std::optional<std::filesystem::path>(it->second);
}

// The request is recorded before the lookup, so pids that are not listed show up in endRequests
// too. Ending the same pid twice records two requests and returns true, then false. The force flag
// is only recorded and does not change the outcome.
bool FakePlatform::endProcess(std::int64_t pid, bool force) {
    endRequests.emplace_back(pid, force);
    return processes.erase(pid) > 0;
}

OsStatus FakePlatform::startInstaller(const std::filesystem::path& program,
                                      const std::vector<std::string>& arguments,
                                      const std::filesystem::path& workingDir) {
    if (auto error = _failure(Call::startInstaller)) {
        return *error;
    }
    // Copied through iterators because u8string returns a char8_t string from C++20 on, which does
    // not convert to std::string. The bytes stay UTF-8 for the command line.
    const auto utf8 = program.u8string();
    const std::string text(utf8.begin(), utf8.end());
    installerStarts.push_back({program, arguments, workingDir, windowsCommandLine(text, arguments)});
    return success();
}

// This directory and the two names below have no entry in Call, so failOn cannot make them fail.
std::filesystem::path FakePlatform::dataDirectory() {
    return dataDir;
}

std::string FakePlatform::coreExecutableName() {
    return coreName;
}

std::string FakePlatform::systemWord() {
    return word;
}

} // namespace torrelin::platform
