/*
 * Points the Windows proxy at the local HTTP and SOCKS ports and later puts back what was there
 * before. Enabling reads the LAN and the dial-up entries, saves their settings to the state file,
 * and only then changes the system. Disabling reads that file, restores the connections that still
 * carry a recognised local server string, and removes the file once the LAN is settled. While the
 * file exists, a restore is still owed: the start-up check and the RunOnce guard both go by it.
 * WinINet is asked first; the registry is a fallback for the LAN alone.
 */
#include "core/system/sysproxy.h"

#include "core/base/log.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QRegularExpression>

namespace torrelin {

namespace {

constexpr auto kProxyTag = "proxy";
// The direct bit stays set beside the proxy bit. A saved snapshot that has no flags but
// ProxyEnable 1 is restored with this same pair.
constexpr std::uint32_t kFlagsEnabled = platform::kProxyTypeDirect | platform::kProxyTypeProxy;

std::optional<std::string> toStd(const std::optional<QString>& text) {
    return text ? std::optional<std::string>(text->toStdString()) : std::nullopt;
}

// Turns an empty string into "not set", so a connection without a server has one form in snapshots
// and never reaches the pattern check.
std::optional<QString> toQt(const std::optional<std::string>& text) {
    if (!text || text->empty()) {
        return std::nullopt;
    }
    return QString::fromStdString(*text);
}

QString errorText(const platform::OsError& error) {
    return QString::fromStdString(error.text());
}

QString codeOf(const platform::OsError& error) {
    return QString::number(error.code);
}

// The saved connections of either file form: {"conns": {...}} or one snapshot at the top.
Json savedConnections(const std::optional<Json>& state) {
    // An unreadable or odd state gives an empty map; callers fill in defaults for the connections
    // they need.
    if (!state || !state->is_object()) {
        return Json::object();
    }
    auto conns = state->find("conns");
    if (conns != state->end() && conns->is_object()) {
        return *conns;
    }
    // A single snapshot becomes the LAN's entry: {"ProxyEnable":0,...} turns into
    // {"":{"ProxyEnable":0,...}}, so callers handle one form.
    if (state->contains("ProxyEnable")) {
        Json out = Json::object();
        out[""] = *state;
        return out;
    }
    return Json::object();
}

// Every server string an engine wrote since the user's settings were saved: the "written"
// list and the latest, "ours". A re-enable that failed half-way may leave any of them in force.
QStringList writtenServers(const std::optional<Json>& state) {
    QStringList out;
    if (!state || !state->is_object()) {
        return out;
    }
    auto written = state->find("written");
    if (written != state->end() && written->is_array()) {
        for (const Json& item : *written) {
            if (item.is_string()) {
                out << QString::fromStdString(item.get<std::string>());
            }
        }
    }
    // A state holding just "ours" gives a list of one. With neither field the list is empty, and
    // _disable then falls back to the pattern of looksOurs.
    if (const auto ours = jsonString(*state, "ours"); ours && !out.contains(*ours)) {
        out << *ours;
    }
    return out;
}

// JSON keys must be strings, so the LAN, which has no name, is stored under "". Any other key is a
// dial-up entry's name.
platform::InternetSettings::Connection connectionOf(const std::string& key) {
    return key.empty() ? platform::InternetSettings::Connection()
                       : platform::InternetSettings::Connection(key);
}

} // namespace

// Stands in where no user settings are known. The flags are set explicitly, so a restore goes to
// direct without consulting proxyEnable.
ProxySnapshot ProxySnapshot::defaults() {
    ProxySnapshot s;
    s.flags = platform::kProxyTypeDirect;
    return s;
}

// Missing or wrongly typed fields keep their initial values. Unset flags carry meaning: _disable
// then derives them from proxyEnable.
ProxySnapshot ProxySnapshot::fromJson(const Json& json) {
    ProxySnapshot s;
    if (!json.is_object()) {
        return s;
    }
    auto enable = json.find("ProxyEnable");
    // A number stored as 1.0 is accepted too and read as 1.
    if (enable != json.end() && enable->is_number()) {
        s.proxyEnable =
            enable->is_number_float() ? static_cast<int>(enable->get<double>()) : enable->get<int>();
    }
    s.proxyServer = jsonString(json, "ProxyServer");
    s.proxyOverride = jsonString(json, "ProxyOverride");
    auto flags = json.find("Flags");
    if (flags != json.end() && flags->is_number()) {
        // Integers are read as signed 64-bit first, so the whole unsigned 32-bit range up to
        // 4294967295 fits before narrowing.
        s.flags = flags->is_number_float() ? static_cast<std::uint32_t>(flags->get<double>())
                                           : static_cast<std::uint32_t>(flags->get<std::int64_t>());
    }
    return s;
}

// ProxyEnable is always written, since savedConnections recognises a lone snapshot by it. Absent
// strings become null, while unknown flags are left out so that fromJson reads them back as unset.
Json ProxySnapshot::toJson() const {
    Json out = Json::object();
    out["ProxyEnable"] = proxyEnable;
    out["ProxyServer"] = proxyServer ? Json(proxyServer->toStdString()) : Json(nullptr);
    out["ProxyOverride"] = proxyOverride ? Json(proxyOverride->toStdString()) : Json(nullptr);
    if (flags) {
        out["Flags"] = *flags;
    }
    return out;
}

SysProxy::SysProxy(Storage storage, platform::InternetSettings& internet, platform::LogonCommands& logon)
    : _storage(std::move(storage)), _internet(internet), _logon(logon) {}

QString SysProxy::serverString(int httpPort, int socksPort) {
    const QString h = QString::number(httpPort);
    return QStringLiteral("http=127.0.0.1:") + h + QStringLiteral(";https=127.0.0.1:") + h +
           QStringLiteral(";socks=127.0.0.1:") + QString::number(socksPort);
}

// Accepts any port numbers but must match the whole string: an extra entry, a missing one or
// another order makes it somebody else's proxy.
bool SysProxy::looksOurs(const QString& server) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral(R"(http=127\.0\.0\.1:\d+;https=127\.0\.0\.1:\d+;socks=127\.0\.0\.1:\d+)")));
    return pattern.match(server).hasMatch();
}

QString SysProxy::bypassList() const {
    return QString::fromStdString(_internet.localBypass());
}

void SysProxy::_noteLoadFailure(const platform::OsError& error) {
    // The layer remembers the failed load; saying so once is enough.
    if (error.step == platform::OsStep::load && !_loadFailureLogged) {
        _loadFailureLogged = true;
        log.w(kProxyTag, QStringLiteral("wininet.dll недоступна: ") + errorText(error));
    }
}

// An empty connection means the LAN. A failed query gives nullopt, and the caller decides whether
// the registry can stand in.
std::optional<ProxySnapshot> SysProxy::_query(const Connection& connection) {
    auto result = _internet.query(connection);
    if (!result) {
        _noteLoadFailure(result.error());
        return std::nullopt;
    }
    ProxySnapshot s;
    s.flags = result->flags;
    // Derived from the proxy bit, so WinINet and registry snapshots can be tested alike: direct
    // plus proxy gives 1, direct alone gives 0.
    s.proxyEnable = (result->flags & platform::kProxyTypeProxy) ? 1 : 0;
    s.proxyServer = toQt(result->server);
    s.proxyOverride = toQt(result->bypass);
    return s;
}

// The registry values carry no connection flags, so flags stays unset here and is rebuilt from
// proxyEnable on restore.
std::optional<ProxySnapshot> SysProxy::_readRegistry() {
    auto result = _internet.readRegistry();
    if (!result) {
        return std::nullopt;
    }
    ProxySnapshot s;
    s.proxyEnable = static_cast<int>(result->enable);
    s.proxyServer = toQt(result->server);
    s.proxyOverride = toQt(result->override);
    return s;
}

std::optional<ProxySnapshot> SysProxy::_current() {
    if (auto s = _query(std::nullopt)) {
        return s;
    }
    return _readRegistry();
}

// The LAN is read the way `current` reads it, so that a machine whose WinINet refuses still
// has its registry settings saved and recognised.
std::optional<ProxySnapshot> SysProxy::_read(const Connection& connection) {
    // The registry fallback describes the LAN, so a dial-up entry that cannot be queried stays
    // unread instead of borrowing the LAN's values.
    return connection ? _query(connection) : _current();
}

// An exception ends as nullopt, the same answer as settings that could not be read.
std::optional<ProxySnapshot> SysProxy::current() {
    try {
        return _current();
    } catch (const std::exception& e) {
        log.w(kProxyTag, QStringLiteral("чтение настроек: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

bool SysProxy::_set(const Connection& connection, std::uint32_t flags, const std::optional<QString>& server,
                    const std::optional<QString>& bypass) {
    auto result = _internet.set(connection, platform::ConnectionProxy{flags, toStd(server), toStd(bypass)});
    if (result) {
        return true;
    }
    // A missing library would fail for each connection in turn; _noteLoadFailure keeps that to one
    // log line.
    if (result.error().step == platform::OsStep::load) {
        _noteLoadFailure(result.error());
        return false;
    }
    log.w(kProxyTag, QStringLiteral("InternetSetOption(") +
                         (connection ? QStringLiteral("RAS") : QStringLiteral("LAN")) +
                         QStringLiteral("): ошибка ") + codeOf(result.error()));
    return false;
}

// Used for the LAN after _set has failed. It stores on or off, server and bypass, but no flags.
bool SysProxy::_writeRegistry(int enable, const std::optional<QString>& server,
                              const std::optional<QString>& bypass) {
    auto result = _internet.writeRegistry(
        platform::RegistryProxy{static_cast<std::uint32_t>(enable), toStd(server), toStd(bypass)});
    if (result) {
        return true;
    }
    if (result.error().step == platform::OsStep::open) {
        log.e(kProxyTag, QStringLiteral("RegOpenKeyEx: код ") + codeOf(result.error()));
    } else {
        log.w(kProxyTag, QStringLiteral("запись реестра: ") + errorText(result.error()));
    }
    return false;
}

// The settings are already in place when this runs, so a failure is logged and does not change the
// caller's result.
void SysProxy::_notify() {
    auto result = _internet.notifyChanged();
    if (!result) {
        log.w(kProxyTag, QStringLiteral("InternetSetOption(уведомление): ") + errorText(result.error()));
    }
}

// A failed enumeration gives an empty list, and enabling goes on with the LAN alone.
QStringList SysProxy::_dialUpEntries() {
    auto result = _internet.dialUpEntries();
    if (!result) {
        log.w(kProxyTag, QStringLiteral("RasEnumEntries: код ") + codeOf(result.error()));
        return {};
    }
    QStringList names;
    for (const std::string& name : result.value()) {
        // An empty name would collide with "", the LAN's key in the saved map.
        if (!name.empty()) {
            names << QString::fromStdString(name);
        }
    }
    return names;
}

// Without a guard command an earlier RunOnce value is removed rather than left behind.
void SysProxy::_setRunOnce() {
    if (!_guardCommand) {
        _removeRunOnce();
        return;
    }
    auto result = _logon.setRunOnce(kRunOnceName, _guardCommand->toStdString());
    if (result) {
        return;
    }
    const auto& error = result.error();
    if (error.step == platform::OsStep::open) {
        log.w(kProxyTag, QStringLiteral("RunOnce: код ") + codeOf(error));
    } else if (error.step == platform::OsStep::write) {
        log.w(kProxyTag, QStringLiteral("RunOnce: запись, код ") + codeOf(error));
    } else {
        log.w(kProxyTag, QStringLiteral("RunOnce: ") + errorText(error));
    }
}

void SysProxy::_removeRunOnce() {
    // Windows deletes the value itself once it ran it, so a failure here says nothing.
    (void)_logon.removeRunOnce(kRunOnceName);
}

bool SysProxy::enable(int httpPort, int socksPort) {
    try {
        return _enable(httpPort, socksPort);
    } catch (const std::exception& e) {
        log.e(kProxyTag, QStringLiteral("включение: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// The order is read, save, change. If the program dies after saving, restoreIfStale finds the
// file; changing the system first could lose the user's settings. The result reflects the LAN
// alone.
bool SysProxy::_enable(int httpPort, int socksPort) {
    const QString server = serverString(httpPort, socksPort);
    // A second enable (a reconnect) finds its own server in place and must keep what the
    // first one saved: that is the user's.
    const auto previous = _storage.readJson(kStateFile);
    Json saved = savedConnections(previous);
    QStringList written = writtenServers(previous);
    const QStringList dialUp = _dialUpEntries();
    QStringList keys{QString()};
    keys += dialUp;
    for (const QString& key : keys) {
        const std::string name = key.toStdString();
        const auto now = _read(connectionOf(name));
        // Example: the first enable saves the user's server A. A reconnect sees a local string and
        // keeps A; if the user has switched to B meanwhile, B replaces A. Defaults go in just when
        // nothing was saved and the current settings are unreadable or already local.
        if (!now || (now->proxyServer && looksOurs(*now->proxyServer))) {
            if (!saved.contains(name)) {
                saved[name] = ProxySnapshot::defaults().toJson();
            }
        } else {
            saved[name] = now->toJson();
        }
    }
    // Ports may differ between enables: after 8080 and then 8090 both strings are listed, so
    // _disable recognises a connection still holding the older one.
    if (!written.contains(server)) {
        written << server;
    }
    Json state = Json::object();
    state["ours"] = server.toStdString();
    state["conns"] = saved;
    state["savedAt"] = isoUtc(QDateTime::currentDateTimeUtc()).toStdString();
    Json writtenJson = Json::array();
    for (const QString& w : std::as_const(written)) {
        writtenJson.push_back(w.toStdString());
    }
    state["written"] = writtenJson;
    // Describes this attempt's save alone; a refusal by WinINet or the registry does not set it.
    _lastEnableUnsaved = false;
    if (!_storage.writeJson(kStateFile, state)) {
        // Without the saved copy a later restore could not give the user's settings back.
        log.w(kProxyTag, QStringLiteral("не удалось сохранить прежние настройки прокси"));
        log.w(kProxyTag, QStringLiteral("не удалось включить системный прокси"));
        _lastEnableUnsaved = true;
        return false;
    }

    const QString bypass = bypassList();
    bool lanOk = _set(std::nullopt, kFlagsEnabled, server, bypass);
    if (!lanOk) {
        log.w(kProxyTag, QStringLiteral("WinINet не принял настройки — пишу в реестр напрямую"));
        lanOk = _writeRegistry(1, server, bypass);
    }
    for (const QString& entry : dialUp) {
        if (!_set(entry.toStdString(), kFlagsEnabled, server, bypass)) {
            log.w(kProxyTag, QStringLiteral("RAS-подключение: прокси не установлен"));
        }
    }
    // Sent even when the LAN failed, because a dial-up entry may have changed.
    _notify();
    if (lanOk) {
        // The guard is set once the LAN has taken the proxy. If it has not, the state file still
        // remains for a later disable.
        _setRunOnce();
        QString line = QStringLiteral("системный прокси включён → 127.0.0.1:") + QString::number(httpPort);
        if (!dialUp.isEmpty()) {
            line += QStringLiteral(" (+RAS: ") + QString::number(dialUp.size()) + QStringLiteral(")");
        }
        log.i(kProxyTag, line);
    } else {
        log.w(kProxyTag, QStringLiteral("не удалось включить системный прокси"));
    }
    return lanOk;
}

bool SysProxy::disable() {
    return _disableCaught(false);
}

bool SysProxy::_disableCaught(bool anyOfOurs) {
    try {
        return _disable(anyOfOurs);
    } catch (const std::exception& e) {
        log.e(kProxyTag, QStringLiteral("выключение: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// Restores connection by connection, touching just those whose current server is recognised.
// Returns false, keeping the state file, while the LAN's saved settings may still be needed.
bool SysProxy::_disable(bool anyOfOurs) {
    const bool existed = _storage.exists(kStateFile);
    const auto state = _storage.readJson(kStateFile);
    const QStringList written = writtenServers(state);
    // With recorded strings an exact match is required: if 8080/1080 was written, a proxy on
    // 9090/1090 is not ours. The looser pattern applies when nothing was recorded or when the
    // caller asks for it, as restoreIfStale does.
    const auto isOursNow = [&](const QString& server) {
        return written.contains(server) || ((anyOfOurs || written.isEmpty()) && looksOurs(server));
    };
    Json conns = savedConnections(state);
    // The LAN is examined even without a state file; a recognised proxy found there goes back to
    // direct.
    if (!conns.contains("")) {
        conns[""] = ProxySnapshot::defaults().toJson();
    }

    bool lanOk = true;
    int restored = 0;
    for (const auto& [name, saved] : conns.items()) {
        const auto connection = connectionOf(name);
        const auto now = _read(connection);
        if (!now && !connection) {
            // Settings that cannot be read may still be ours: keep what was saved, so a later
            // attempt can still put the user's own proxy back.
            log.w(kProxyTag, QStringLiteral("не удалось вернуть системный прокси"));
            lanOk = false;
            continue;
        }
        const bool stillOurs = now && now->proxyServer && isOursNow(*now->proxyServer);
        // Settings changed by someone else are left alone. For such a LAN lanOk stays true, so the
        // outdated saved copy is dropped below.
        if (!stillOurs) {
            if (!connection && now && now->proxyServer && looksOurs(*now->proxyServer)) {
                // A local proxy string this run did not write (another copy's, or one from
                // before an upgrade): the saved copy is kept until it can be given back.
                log.w(kProxyTag, QStringLiteral("системный прокси указывает на чужие локальные порты — "
                                                "сохранённые настройки оставляю"));
                lanOk = false;
            } else if (!connection && existed) {
                log.i(kProxyTag, QStringLiteral("системный прокси уже не наш — не трогаю"));
            }
            continue;
        }
        const ProxySnapshot snapshot =
            saved.is_object() ? ProxySnapshot::fromJson(saved) : ProxySnapshot::defaults();
        // Without saved flags, ProxyEnable 1 gives direct plus proxy, and 0 gives direct.
        const std::uint32_t flags =
            snapshot.flags.value_or(snapshot.proxyEnable == 1 ? kFlagsEnabled : platform::kProxyTypeDirect);
        bool ok = _set(connection, flags, snapshot.proxyServer, snapshot.proxyOverride);
        if (!connection) {
            if (!ok) {
                ok = _writeRegistry(snapshot.proxyEnable, snapshot.proxyServer, snapshot.proxyOverride);
            }
            if (ok) {
                log.i(kProxyTag,
                      QStringLiteral("системный прокси возвращён как было (вкл=") +
                          QString::number(snapshot.proxyEnable) + QStringLiteral(" флаги=") +
                          (snapshot.flags ? QString::number(*snapshot.flags) : QStringLiteral("?")) +
                          QStringLiteral(" сервер=") + snapshot.proxyServer.value_or(QStringLiteral("—")) +
                          QStringLiteral(")"));
            } else {
                log.w(kProxyTag, QStringLiteral("не удалось вернуть системный прокси"));
            }
            // The LAN decides the result; a dial-up failure is just logged.
            lanOk = ok;
        } else if (!ok) {
            log.w(kProxyTag, QStringLiteral("RAS-подключение: прокси не возвращён"));
        }
        if (ok) {
            ++restored;
        }
    }
    if (restored > 0) {
        _notify();
    }
    // Both go together: while the file is kept for another attempt, the RunOnce guard stays as
    // well.
    if (lanOk) {
        _storage.remove(kStateFile);
        _removeRunOnce();
    }
    return lanOk;
}

bool SysProxy::isOurs() {
    const auto now = current();
    return now && now->proxyEnable == 1 && now->proxyServer && looksOurs(*now->proxyServer);
}

// Stricter than the overload without ports: a local proxy left on other ports does not count. An
// unset server compares unequal.
bool SysProxy::isOurs(int httpPort, int socksPort) {
    const auto now = current();
    return now && now->proxyEnable == 1 && now->proxyServer == serverString(httpPort, socksPort);
}

void SysProxy::restoreIfStale() {
    try {
        bool stale = _storage.exists(kStateFile);
        // Without a file, a switched-on proxy in our layout still counts as stale. With a file,
        // _disable itself checks what is in force, so the user's newer settings survive.
        if (!stale) {
            const auto now = _current();
            stale = now && now->proxyEnable == 1 && now->proxyServer && looksOurs(*now->proxyServer);
        }
        if (stale) {
            log.w(kProxyTag,
                  QStringLiteral("найден прокси прошлого запуска без работающего ядра — восстанавливаю"));
            // At start-up no core of ours runs yet, so any local proxy string of ours is stale.
            _disableCaught(true);
        }
    } catch (const std::exception& e) {
        log.w(kProxyTag, QStringLiteral("восстановление: ") + QString::fromUtf8(e.what()));
    }
}

// Brings RunOnce in line with the current guard command, writing or removing it. Without a state
// file there is nothing to restore, so nothing is written.
void SysProxy::updateGuard() {
    if (_storage.exists(kStateFile)) {
        _setRunOnce();
    }
}

} // namespace torrelin
