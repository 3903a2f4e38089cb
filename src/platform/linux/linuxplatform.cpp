/*
 * Answers the platform layer's questions on Linux with plain files, POSIX calls, Qt, D-Bus and
 * GSettings. Proxy calls pass through to one GnomeProxy member, while logon commands are stored as
 * desktop entry files that are written and read back through a matching escape and unescape pair.
 * Machine facts come from /sys, /etc and uname. Failures travel as OsError values naming the step,
 * so callers can tell an absent value from an unreadable one. The idle time alone is answered
 * later, so it needs a running event loop; destroying the object flushes queued proxy writes.
 */
#include "platform/linux/gsettingsproxy.h"
#include "platform/platform.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <csignal>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace torrelin::platform {

namespace {

std::string errnoText(int code) {
    return std::strerror(code);
}

// A whole small file; absent when it does not exist.
OsResult<std::optional<std::string>> readSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Saved at once, because later library calls, including the one that fetches the text, may
        // change errno. Only ENOENT becomes "absent"; a file that exists but may not be opened
        // (EACCES) stays an error.
        const int code = errno;
        if (code == ENOENT) {
            return std::optional<std::string>();
        }
        return OsError{OsStep::open, path, static_cast<std::uint32_t>(code), errnoText(code)};
    }
    std::ostringstream data;
    // Copied up to the end of the stream rather than by file size, since text attributes under
    // /sys report a size that is not their length. An empty file gives a present, empty string.
    data << in.rdbuf();
    if (in.bad()) {
        return OsError{OsStep::read, path, EIO, errnoText(EIO)};
    }
    return std::optional<std::string>(data.str());
}

// Values under /sys and /etc end with a line break that is no part of them.
std::optional<std::string> withoutLineEnd(std::optional<std::string> text) {
    // Takes off one line feed at most and leaves other white space alone: "abc\n" gives "abc",
    // "abc\n\n" keeps one. An absent value passes through as absent.
    if (text && !text->empty() && text->back() == '\n') {
        text->pop_back();
    }
    return text;
}

// The answer for facilities Linux does not have. It uses the open step with ENOTSUP, so callers
// handle it like a registry key that could not be opened.
OsError missing(const std::string& function, const std::string& what) {
    return OsError{OsStep::open, function, ENOTSUP, what};
}

// The XDG autostart folder and the entry file for a logon command name.
std::optional<QString> autostartFile(const std::string& name) {
    // The name becomes part of a file name, so an empty one or one with a slash, space or
    // non-ASCII letter is refused before a path is built. This keeps the entry directly inside the
    // autostart folder.
    if (name.empty()) {
        return std::nullopt;
    }
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '-' || c == '_';
        if (!allowed) {
            return std::nullopt;
        }
    }
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Lower-casing makes names differing only in case share one file, as registry value names do:
    // "Torrelin" and "TORRELIN" both give autostart/torrelin.desktop. Set, read and remove all
    // come through here, so they agree on the path.
    return QDir(config).filePath(QStringLiteral("autostart/") + QString::fromStdString(name).toLower() +
                                 QStringLiteral(".desktop"));
}

// Desktop-entry value escaping, plus "%%" for the Exec key's field codes.
QString escapeExec(const QString& command) {
    QString out;
    for (QChar c : command) {
        // A line feed must not reach the file raw, or it would end the Exec value and start a new
        // key. Backslashes are doubled so that a literal backslash followed by n stays distinct
        // from an escaped line feed. For example, "a\n 5%" with a real line feed is stored as
        // "a\\n 5%%" in C notation.
        if (c == u'\\') {
            out += QStringLiteral("\\\\");
        } else if (c == u'\n') {
            out += QStringLiteral("\\n");
        } else if (c == u'%') {
            out += QStringLiteral("%%");
        } else {
            out += c;
        }
    }
    return out;
}

// Undoes escapeExec in a single pass from the left, consuming each pair whole. Separate
// replacements would misread a doubled backslash followed by n as a line feed. It also accepts the
// \s and \t escapes that escapeExec does not produce; an unknown escape gives its second
// character, and a lone trailing backslash or percent sign is kept.
QString unescapeExec(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\\' && i + 1 < value.size()) {
            const QChar n = value[++i];
            out += n == u'n' ? QChar(u'\n') : n == u's' ? QChar(u' ') : n == u't' ? QChar(u'\t') : n;
        } else if (c == u'%' && i + 1 < value.size() && value[i + 1] == u'%') {
            out += u'%';
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// Autostart and run-once entries share this writer, the folder and the naming, so the same name
// used for both means one file and the later write wins. The `once` flag adds only a Comment line;
// nothing in the entry makes the desktop delete it after running.
OsStatus writeEntry(const std::string& name, const std::string& command, bool once) {
    const auto file = autostartFile(name);
    if (!file) {
        return OsError{OsStep::open, "autostart", EINVAL, "bad name"};
    }
    const QString dir = QFileInfo(*file).absolutePath();
    // The autostart folder may not exist yet in a new account. mkpath creates missing parents too
    // and succeeds when the folder is already there. It reports no error code, hence the fixed
    // EACCES.
    if (!QDir().mkpath(dir)) {
        return OsError{OsStep::open, dir.toStdString(), EACCES, "cannot create folder"};
    }
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Torrelin\n");
    if (once) {
        text += QStringLiteral("Comment=Restores the system proxy after an interrupted session\n");
    }
    text += QStringLiteral("Exec=") + escapeExec(QString::fromStdString(command)) +
            QStringLiteral("\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n");
    // QSaveFile writes to a temporary file and renames it over the target in commit(), so a
    // failure leaves the previous entry whole. It also remembers a failed write and makes commit()
    // return false, which is why the result of write() is not tested separately.
    QSaveFile out(*file);
    if (!out.open(QIODevice::WriteOnly)) {
        return OsError{OsStep::open, file->toStdString(), EACCES, out.errorString().toStdString()};
    }
    out.write(text.toUtf8());
    if (!out.commit()) {
        return OsError{OsStep::write, file->toStdString(), EIO, out.errorString().toStdString()};
    }
    return success();
}

OsStatus removeEntry(const std::string& name) {
    const auto file = autostartFile(name);
    if (!file) {
        return OsError{OsStep::remove, "autostart", EINVAL, "bad name"};
    }
    QFile f(*file);
    // An entry that is not there counts as removed, so the call can be repeated without an error.
    if (f.exists() && !f.remove()) {
        return OsError{OsStep::remove, file->toStdString(), EACCES, f.errorString().toStdString()};
    }
    return success();
}

OsResult<std::optional<std::string>> readEntry(const std::string& name) {
    const auto file = autostartFile(name);
    if (!file) {
        return OsError{OsStep::read, "autostart", EINVAL, "bad name"};
    }
    auto content = readSmallFile(file->toStdString());
    // Passes on both outcomes that have no text to search: a read error and an absent file.
    if (!content || !content.value()) {
        return content;
    }
    const QString text = QString::fromUtf8(*content.value());
    for (const QString& line : text.split(u'\n')) {
        if (line.startsWith(QStringLiteral("Exec="))) {
            // The first Exec line decides, and 5 is the length of "Exec=". A file without such a
            // line reads as absent, the same as no file.
            return std::optional<std::string>(unescapeExec(line.mid(5)).toStdString());
        }
    }
    return std::optional<std::string>();
}

// The SMBIOS version bytes of the entry point, as the Windows header carries them.
void fillVersion(std::vector<std::uint8_t>& header) {
    auto entry = readSmallFile("/sys/firmware/dmi/tables/smbios_entry_point");
    if (!entry || !entry.value()) {
        return;
    }
    const std::string& e = *entry.value();
    // The two entry point layouts keep the version at different offsets: 7 to 9 after "_SM3_", 6
    // and 7 after "_SM_". The size tests cover the highest index read, so a short file changes
    // nothing.
    if (e.rfind("_SM3_", 0) == 0 && e.size() > 9) {
        header[1] = static_cast<std::uint8_t>(e[7]);
        header[2] = static_cast<std::uint8_t>(e[8]);
        header[3] = static_cast<std::uint8_t>(e[9]);
    } else if (e.rfind("_SM_", 0) == 0 && e.size() > 7) {
        header[1] = static_cast<std::uint8_t>(e[6]);
        header[2] = static_cast<std::uint8_t>(e[7]);
    }
}

class LinuxPlatform final : public Platform {
public:
    OsResult<ConnectionProxy> query(const Connection& connection) override {
        // Linux has just the one default connection, so a named one is refused instead of being
        // applied to the desktop-wide settings. The errors carry the Windows function names that
        // callers' log lines are worded around.
        if (connection) {
            return OsError{OsStep::read, "InternetQueryOption", EINVAL, "no dial-up connections here"};
        }
        return _proxy.query();
    }
    OsStatus set(const Connection& connection, const ConnectionProxy& settings) override {
        if (connection) {
            return OsError{OsStep::write, "InternetSetOption", EINVAL, "no dial-up connections here"};
        }
        return _proxy.set(settings);
    }
    OsStatus setFlags(const Connection& connection, std::uint32_t flags) override {
        if (connection) {
            return OsError{OsStep::write, "InternetSetOption", EINVAL, "no dial-up connections here"};
        }
        return _proxy.setFlags(flags);
    }
    std::string localBypass() const override {
        return "127.0.0.0/8;::1;10.0.0.0/8;172.16.0.0/12;192.168.0.0/16;localhost";
    }
    // GSettings tells every watching program itself.
    OsStatus notifyChanged() override { return success(); }
    // An empty list is a success: callers that loop over dial-up entries simply find none.
    OsResult<std::vector<std::string>> dialUpEntries() override { return std::vector<std::string>{}; }
    OsResult<RegistryProxy> readRegistry() override {
        return missing("RegOpenKeyEx", "no Internet Settings registry here");
    }
    OsStatus writeRegistry(const RegistryProxy&) override {
        return missing("RegOpenKeyEx", "no Internet Settings registry here");
    }

    OsStatus setAutostart(const std::string& name, const std::string& command) override {
        return writeEntry(name, command, false);
    }
    OsStatus removeAutostart(const std::string& name) override { return removeEntry(name); }
    OsResult<std::optional<std::string>> autostart(const std::string& name) override {
        return readEntry(name);
    }
    OsStatus setRunOnce(const std::string& name, const std::string& command) override {
        return writeEntry(name, command, true);
    }
    OsStatus removeRunOnce(const std::string& name) override { return removeEntry(name); }
    OsResult<std::optional<std::string>> runOnce(const std::string& name) override { return readEntry(name); }

    OsResult<std::optional<std::string>> machineGuid() override {
        auto id = readSmallFile("/etc/machine-id");
        // A read error is passed on untouched, while a successful result loses its line end and
        // may still be absent.
        return id ? OsResult<std::optional<std::string>>(withoutLineEnd(id.value())) : id;
    }
    OsResult<std::optional<std::string>> systemProductName() override {
        auto name = readSmallFile("/sys/class/dmi/id/product_name");
        return name ? OsResult<std::optional<std::string>>(withoutLineEnd(name.value())) : name;
    }
    OsResult<std::vector<std::uint8_t>> smbiosTable() override {
        auto table = readSmallFile("/sys/firmware/dmi/tables/DMI");
        if (!table) {
            return table.error();
        }
        // The return type cannot express "absent", so a missing table becomes an ENOENT error. An
        // empty vector is kept for a table that exists but has an unusable size.
        if (!table.value()) {
            return OsError{OsStep::open, "/sys/firmware/dmi/tables/DMI", ENOENT, errnoText(ENOENT)};
        }
        const std::string& bytes = *table.value();
        // The limit includes the 8 header bytes, so the largest table accepted is 1,048,568 bytes.
        const std::size_t total = bytes.size() + 8;
        if (bytes.empty() || total > kMaxFirmwareTableBytes) {
            return std::vector<std::uint8_t>{};
        }
        std::vector<std::uint8_t> out(8, 0);
        fillVersion(out);
        const auto length = static_cast<std::uint32_t>(bytes.size());
        for (int i = 0; i < 4; ++i) {
            // Stores the length without the header, lowest byte first, whatever the machine's byte
            // order: 0x1234 gives 34 12 00 00 in bytes 4 to 7.
            out[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
        }
        out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    }
    OsResult<std::uint32_t> osBuildNumber() override {
        return OsError{OsStep::call, "osBuildNumber", ENOTSUP, "Linux has no Windows build number"};
    }
    OsResult<std::string> osVersionText() override {
        utsname u{};
        if (uname(&u) != 0) {
            return OsError{OsStep::call, "uname", static_cast<std::uint32_t>(errno), errnoText(errno)};
        }
        return std::string(u.sysname) + " " + u.release + " " + u.version;
    }
    OsResult<std::string> hostName() override {
        char name[HOST_NAME_MAX + 1] = {};
        // The last byte is held back from gethostname, which need not terminate a name it cuts
        // short. The zeroed buffer then always ends the string.
        if (gethostname(name, sizeof name - 1) != 0) {
            return OsError{OsStep::call, "gethostname", static_cast<std::uint32_t>(errno), errnoText(errno)};
        }
        return std::string(name);
    }

    // Asked without waiting: the reply (or the bus's own time-out) comes through the event loop.
    void idleTime(IdleAnswer done) override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            done(OsError{OsStep::open, "D-Bus", ENOTCONN, "no session bus"});
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.Mutter.IdleMonitor"),
            QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
            QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("GetIdletime"));
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kIdleCallTimeoutMs));
        // The handler owns `done` and captures nothing of the platform object, so the reply does
        // not depend on that object still existing. The watcher has no parent and deletes itself
        // through deleteLater, as it is still emitting its signal here. Replies are cut to 32
        // bits: 4,294,967,301 ms becomes 5.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                         [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                             finished->deleteLater();
                             const QDBusPendingReply<quint64> reply = *finished;
                             if (reply.isError()) {
                                 done(OsError{OsStep::call, "GetIdletime", ENOTSUP,
                                              reply.error().message().toStdString()});
                                 return;
                             }
                             // Same range as the Windows tick difference.
                             done(std::chrono::milliseconds(static_cast<std::uint32_t>(reply.value())));
                         });
    }
    OsResult<std::uint32_t> appsUseLightTheme() override {
        auto scheme = linux_os::readSettingsString("org.gnome.desktop.interface", "color-scheme");
        if (!scheme) {
            return scheme.error();
        }
        // Only "prefer-dark" counts as dark; "default" and "prefer-light" both give 1. A missing
        // schema or key is returned as an error, so the caller chooses the fallback.
        return scheme.value() == "prefer-dark" ? 0u : 1u;
    }

    std::string instanceName() override {
        // Qt makes this folder private to the user (0700) when the session has none.
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        // A full path makes the local server use this exact socket instead of placing a bare name
        // in the temporary folder. Without a runtime folder it goes to the home folder.
        return QFile::encodeName(QDir(runtime.isEmpty() ? QDir::homePath() : runtime)
                                     .filePath(QStringLiteral("torrelin_desktop")))
            .toStdString();
    }
    bool peerIsThisUser(std::intptr_t handle) override {
        ucred peer = {};
        socklen_t size = sizeof peer;
        // The kernel supplies these credentials, recorded when the connection was made, so the
        // peer cannot state them itself. A failed call or an unexpected size means no match.
        if (::getsockopt(static_cast<int>(handle), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            size != sizeof peer) {
            return false;
        }
        return peer.uid == ::geteuid();
    }

    std::optional<std::filesystem::path> processImagePath(std::int64_t pid) override {
        if (pid <= 0) {
            return std::nullopt;
        }
        std::error_code ec;
        auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        // The link cannot be read for a process that has gone or, usually, one of another user;
        // both give an absent path without throwing.
        if (ec || path.empty()) {
            return std::nullopt;
        }
        return path;
    }

    bool endProcess(std::int64_t pid, bool force) override {
        // The pid test must come first: kill treats 0 and negative numbers as process groups, and
        // -1 as every process it may signal. True means the signal was sent, not that the process
        // has ended.
        return pid > 0 && ::kill(static_cast<pid_t>(pid), force ? SIGKILL : SIGTERM) == 0;
    }

    bool canAskToEnd() const override { return true; }
    // The update installer is a Windows program: nothing to start here, so none is offered.
    bool canStartInstallers() const override { return false; }
    OsStatus startInstaller(const std::filesystem::path&, const std::vector<std::string>&,
                            const std::filesystem::path&) override {
        return OsError{OsStep::call, "startInstaller", static_cast<std::uint32_t>(ENOSYS),
                       "установщик Windows на этой системе не запускается"};
    }
    std::filesystem::path dataDirectory() override {
        if (auto appData = environment("APPDATA")) {
            return *appData / "Torrelin";
        }
        if (auto profile = environment("USERPROFILE")) {
            return *profile / "AppData" / "Roaming" / "Torrelin";
        }
        // A Linux desktop has neither variable: the XDG data folder plays their part.
        const QString xdg = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (xdg.isEmpty()) {
            std::error_code ec;
            return std::filesystem::current_path(ec) / "AppData" / "Roaming" / "Torrelin";
        }
        return std::filesystem::path(QFile::encodeName(xdg).toStdString()) / "Torrelin";
    }
    std::filesystem::path updateDirectory() override {
        // Not the shared /tmp: another user could take a fixed name there first.
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        if (cache.isEmpty()) {
            return dataDirectory() / "update";
        }
        return std::filesystem::path(QFile::encodeName(cache).toStdString()) / "Torrelin" / "update";
    }
    std::string coreExecutableName() override { return "xray"; }
    std::string systemWord() override { return "Linux"; }

    // Proxy writes queued to dconf must land before the process goes.
    ~LinuxPlatform() override { linux_os::flushSettings(); }

private:
    static std::optional<std::filesystem::path> environment(const char* name) {
        const char* value = std::getenv(name);
        // A variable set to nothing counts as unset, so dataDirectory moves on to its next choice
        // instead of building a path relative to the working folder.
        if (!value || !*value) {
            return std::nullopt;
        }
        return std::filesystem::path(value);
    }

    static constexpr int kIdleCallTimeoutMs = 1000;
    // Members are destroyed after the destructor's body, so the flush runs while this object still
    // exists.
    linux_os::GnomeProxy _proxy;
};

} // namespace

// Each call makes a separate layer with its own proxy state. The owner should release it after the
// event loop has stopped, since its destructor blocks until queued settings are stored.
std::unique_ptr<Platform> systemPlatform() {
    return std::make_unique<LinuxPlatform>();
}

} // namespace torrelin::platform
