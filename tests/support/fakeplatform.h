#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace torrelin::platform {

// The operating-system layer in memory, for tests; it builds into the test support library only. Everything
// is public state a test sets up and inspects; failures are switched on per call (and per connection for the
// proxy calls).
//
// The LAN connection and the Internet Settings registry values are one state, as on Windows:
// readRegistry shows the LAN settings, and writeRegistry changes the LAN's proxy bit, server
// and bypass.
class FakePlatform : public Platform {
public:
    enum class Call {
        query,
        set,
        setFlags,
        notifyChanged,
        dialUpEntries,
        readRegistry,
        writeRegistry,
        setAutostart,
        removeAutostart,
        autostart,
        setRunOnce,
        removeRunOnce,
        runOnce,
        machineGuid,
        systemProductName,
        smbiosTable,
        osBuildNumber,
        osVersionText,
        hostName,
        idleTime,
        appsUseLightTheme,
        startInstaller,
    };
    static std::string name(Call call);

    // Proxy settings. Dial-up entries keep their order; "" is never a dial-up name.
    ConnectionProxy lan;
    std::vector<std::pair<std::string, ConnectionProxy>> dialUp;
    bool wininetMissing = false; // every proxy call fails as an unloadable wininet.dll would
    bool rasapiMissing = false;  // dialUpEntries gives nothing, silently
    int notifications = 0;       // successful notifyChanged calls
    std::string bypass = "localhost;127.*;10.*;172.16.*;192.168.*;<local>"; // as on Windows

    // Logon commands by name.
    std::map<std::string, std::string> run;
    std::map<std::string, std::string> runOnceValues;

    // Machine facts.
    std::optional<std::string> machineGuidValue;
    std::optional<std::string> productName;
    std::vector<std::uint8_t> firmware;
    std::uint32_t build = 19045;
    std::string versionText = "\"Windows 10 Pro\" 10.0 (Build 19045)";
    std::string host = "DESKTOP-TEST";

    // Session.
    std::uint32_t lastInputTick = 0;
    std::uint32_t tickCount = 0;
    std::optional<std::uint32_t> lightTheme = 1u;

    // Processes: pid -> image path.
    std::map<std::int64_t, std::filesystem::path> processes;

    // Installers started, in order, with the command line Windows would have been given.
    struct InstallerStart {
        std::filesystem::path program;
        std::vector<std::string> arguments;
        std::filesystem::path workingDir;
        std::string commandLine;
    };
    std::vector<InstallerStart> installerStarts;
    // Conventions, as on Windows.
    std::filesystem::path dataDir = "C:\\Users\\test\\AppData\\Roaming\\Torrelin";
    std::filesystem::path updateDir = "C:\\Users\\test\\AppData\\Local\\Temp\\Torrelin-update";
    std::string coreName = "xray.exe";
    std::string word = "Windows";

    // Makes `call` fail with `error`. For query, set and setFlags, `connection` picks one
    // connection ("" for the LAN); absent means every connection.
    void failOn(Call call, OsError error, std::optional<std::string> connection = std::nullopt);
    void failOn(Call call) { failOn(call, OsError{OsStep::call, name(call), 5, {}}); }
    void clearFailures() { _failures.clear(); }

    // Settings of a connection ("" for the LAN); nullptr for an unknown dial-up entry.
    ConnectionProxy* connection(const std::string& key);

    OsResult<ConnectionProxy> query(const Connection& connection) override;
    OsStatus set(const Connection& connection, const ConnectionProxy& settings) override;
    OsStatus setFlags(const Connection& connection, std::uint32_t flags) override;
    std::string localBypass() const override { return bypass; }
    OsStatus notifyChanged() override;
    OsResult<std::vector<std::string>> dialUpEntries() override;
    OsResult<RegistryProxy> readRegistry() override;
    OsStatus writeRegistry(const RegistryProxy& values) override;

    OsStatus setAutostart(const std::string& name, const std::string& command) override;
    OsStatus removeAutostart(const std::string& name) override;
    OsResult<std::optional<std::string>> autostart(const std::string& name) override;
    OsStatus setRunOnce(const std::string& name, const std::string& command) override;
    OsStatus removeRunOnce(const std::string& name) override;
    OsResult<std::optional<std::string>> runOnce(const std::string& name) override;

    OsResult<std::optional<std::string>> machineGuid() override;
    OsResult<std::optional<std::string>> systemProductName() override;
    OsResult<std::vector<std::uint8_t>> smbiosTable() override;
    OsResult<std::uint32_t> osBuildNumber() override;
    OsResult<std::string> osVersionText() override;
    OsResult<std::string> hostName() override;

    // Answers before it returns, as on Windows.
    void idleTime(IdleAnswer done) override;
    OsResult<std::uint32_t> appsUseLightTheme() override;
    std::string instanceName() override { return instance; }
    bool peerIsThisUser(std::intptr_t) override { return peerIsUs; }
    std::string instance = "torrelin_desktop-S-1-5-21-1-2-3-1001-1";
    bool peerIsUs = true;

    std::optional<std::filesystem::path> processImagePath(std::int64_t pid) override;
    // Ends a listed process: it leaves `processes`. Every request is recorded.
    bool endProcess(std::int64_t pid, bool force) override;
    bool canAskToEnd() const override { return askToEnd; }

    // Requests to end a process: pid and whether it was forced, in order.
    std::vector<std::pair<std::int64_t, bool>> endRequests;
    // As on Linux by default; false behaves as Windows does.
    bool askToEnd = true;

    // Records the start; nothing runs.
    OsStatus startInstaller(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                            const std::filesystem::path& workingDir) override;
    bool canStartInstallers() const override { return installersStart; }
    // As on Windows by default; false behaves as Linux does.
    bool installersStart = true;

    std::filesystem::path dataDirectory() override;
    std::filesystem::path updateDirectory() override { return updateDir; }
    std::string coreExecutableName() override;
    std::string systemWord() override;

private:
    struct Failure {
        Call call;
        std::optional<std::string> connection;
        OsError error;
    };
    std::optional<OsError> _failure(Call call, const std::optional<std::string>& connection = {}) const;
    std::optional<OsError> _proxyFailure(Call call, const Connection& connection) const;

    std::vector<Failure> _failures;
};

} // namespace torrelin::platform
