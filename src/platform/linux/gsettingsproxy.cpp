// Plain GIO, no Qt: GLib's headers and Qt's keyword macros do not mix in one file.
#include "platform/linux/gsettingsproxy.h"

// Qt's "signals" keyword would break GLib's headers wherever Qt comes first.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
// Only to ask which backend is in use (below).
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#pragma pop_macro("signals")

#include <array>
#include <cerrno>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

namespace torrelin::platform::linux_os {

namespace {

constexpr auto kSchema = "org.gnome.system.proxy";
// WinINet names of the protocols, in the order the server list is written.
constexpr std::array<const char*, 4> kProtocols = {"http", "https", "ftp", "socks"};
constexpr auto kFunction = "GSettings";

std::string trimmed(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return {};
    }
    const auto end = s.find_last_not_of(" \t\r\n");
    return s.substr(begin, end - begin + 1);
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, sep)) {
        out.push_back(item);
    }
    return out;
}

struct HostPort {
    std::string host;
    int port = 0;
};

// "host:port", "host", "[::1]:8080".
HostPort parseHostPort(const std::string& text) {
    HostPort hp;
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        hp.host = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && close + 1 < text.size() && text[close + 1] == ':') {
            portText = text.substr(close + 2);
        }
    } else {
        const auto colon = text.rfind(':');
        if (colon != std::string::npos && text.find(':') == colon) {
            hp.host = text.substr(0, colon);
            portText = text.substr(colon + 1);
        } else {
            hp.host = text;
        }
    }
    if (!portText.empty()) {
        try {
            const int port = std::stoi(portText);
            hp.port = (port >= 0 && port <= 65535) ? port : 0;
        } catch (const std::exception&) {
            hp.port = 0;
        }
    }
    return hp;
}

std::string modeFor(std::uint32_t flags) {
    if (flags & kProxyTypeProxy) {
        return "manual";
    }
    if (flags & (kProxyTypeAutoProxyUrl | kProxyTypeAutoDetect)) {
        return "auto";
    }
    return "none";
}

// Owns one GSettings object.
struct SettingsRef {
    GSettings* settings = nullptr;

    SettingsRef() = default;
    explicit SettingsRef(GSettings* s) : settings(s) {}
    SettingsRef(SettingsRef&& other) noexcept : settings(other.settings) { other.settings = nullptr; }
    SettingsRef& operator=(SettingsRef&& other) noexcept {
        std::swap(settings, other.settings);
        return *this;
    }
    SettingsRef(const SettingsRef&) = delete;
    SettingsRef& operator=(const SettingsRef&) = delete;
    ~SettingsRef() {
        if (settings) {
            g_object_unref(settings);
        }
    }
};

// g_settings_new aborts the process on a schema that is not installed; looking it up first
// turns that into an error.
OsResult<SettingsRef> openSchema(const std::string& id, const std::vector<std::string>& keys) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, id.c_str(), TRUE) : nullptr;
    if (!schema) {
        return OsError{OsStep::open, kFunction, ENOENT, "schema " + id + " missing"};
    }
    for (const std::string& key : keys) {
        if (!g_settings_schema_has_key(schema, key.c_str())) {
            g_settings_schema_unref(schema);
            std::string what = "key " + id;
            what += " " + key + " missing";
            return OsError{OsStep::open, kFunction, ENOENT, what};
        }
    }
    SettingsRef ref(g_settings_new_full(schema, nullptr, nullptr));
    g_settings_schema_unref(schema);
    return ref;
}

std::string getString(GSettings* settings, const char* key) {
    gchar* value = g_settings_get_string(settings, key);
    std::string out = value ? value : "";
    g_free(value);
    return out;
}

std::vector<std::string> getStrings(GSettings* settings, const char* key) {
    gchar** values = g_settings_get_strv(settings, key);
    std::vector<std::string> out;
    for (gchar** v = values; v && *v; ++v) {
        out.emplace_back(*v);
    }
    g_strfreev(values);
    return out;
}

OsError notWritable(const std::string& schema, const char* key) {
    return OsError{OsStep::write, kFunction, EACCES, schema + " " + key + " is not writable"};
}

// dconf sends its writes over the shared session-bus connection, which GLib sets to raise
// SIGTERM in the whole process when the bus closes. The program ends on its own signals, not
// because a library lost its bus (a restarted bus must not take the user's proxy down with an
// exit), so the connection is told to stay quiet. Only with dconf: it connects anyway, while
// asking for a bus without one could start an autolaunched bus.
void keepRunningWhenTheBusCloses() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    GSettingsBackend* backend = g_settings_backend_get_default();
    const bool dconf = g_strcmp0(G_OBJECT_TYPE_NAME(backend), "DConfSettingsBackend") == 0;
    g_object_unref(backend);
    if (!dconf) {
        return;
    }
    // GLib keeps the shared connection only while someone holds it; this reference stays for
    // the life of the process, so dconf gets this very connection and not a fresh one.
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
    }
}

} // namespace

OsResult<std::string> readSettingsString(const std::string& schema, const std::string& key) {
    keepRunningWhenTheBusCloses();
    auto settings = openSchema(schema, {key});
    if (!settings) {
        OsError error = settings.error();
        error.step = OsStep::read;
        return error;
    }
    return getString(settings.value().settings, key.c_str());
}

void flushSettings() {
    g_settings_sync();
}

struct GnomeProxy::Schemas {
    SettingsRef root;
    std::map<std::string, SettingsRef> byProtocol;
};

GnomeProxy::GnomeProxy() = default;
GnomeProxy::~GnomeProxy() = default;

std::optional<OsError> GnomeProxy::_open() {
    if (_schemas) {
        return std::nullopt;
    }
    keepRunningWhenTheBusCloses();
    auto schemas = std::make_unique<Schemas>();
    auto root = openSchema(kSchema, {"mode", "autoconfig-url", "ignore-hosts"});
    if (!root) {
        return root.error();
    }
    schemas->root = std::move(root.value());
    for (const char* protocol : kProtocols) {
        auto child = openSchema(std::string(kSchema) + "." + protocol, {"host", "port"});
        if (!child) {
            return child.error();
        }
        schemas->byProtocol[protocol] = std::move(child.value());
    }
    _schemas = std::move(schemas);
    return std::nullopt;
}

OsResult<ConnectionProxy> GnomeProxy::query() {
    if (auto error = _open()) {
        error->step = OsStep::read;
        return *error;
    }
    GSettings* root = _schemas->root.settings;
    ConnectionProxy out;
    const std::string mode = getString(root, "mode");
    if (mode == "manual") {
        out.flags = kProxyTypeDirect | kProxyTypeProxy;
    } else if (mode == "auto") {
        const bool hasUrl = !getString(root, "autoconfig-url").empty();
        out.flags = kProxyTypeDirect | (hasUrl ? kProxyTypeAutoProxyUrl : kProxyTypeAutoDetect);
    } else {
        out.flags = kProxyTypeDirect;
    }
    std::string server;
    for (const char* protocol : kProtocols) {
        GSettings* child = _schemas->byProtocol.at(protocol).settings;
        const std::string host = getString(child, "host");
        if (host.empty()) {
            continue;
        }
        const int port = g_settings_get_int(child, "port");
        const bool v6 = host.find(':') != std::string::npos;
        std::string entry = std::string(protocol) + "=" + (v6 ? "[" + host + "]" : host);
        if (port > 0) {
            entry += ":" + std::to_string(port);
        }
        server += (server.empty() ? "" : ";") + entry;
    }
    if (!server.empty()) {
        out.server = server;
    }
    std::string bypass;
    for (const std::string& item : getStrings(root, "ignore-hosts")) {
        bypass += (bypass.empty() ? "" : ";") + item;
    }
    if (!bypass.empty()) {
        out.bypass = bypass;
    }
    return out;
}

OsStatus GnomeProxy::set(const ConnectionProxy& settings) {
    if (auto error = _open()) {
        error->step = OsStep::write;
        return *error;
    }
    std::map<std::string, HostPort> wanted;
    for (const std::string& raw : split(settings.server.value_or(""), ';')) {
        const std::string item = trimmed(raw);
        if (item.empty()) {
            continue;
        }
        const auto eq = item.find('=');
        if (eq == std::string::npos) {
            // One server for every protocol but socks, as WinINet reads it.
            for (const char* protocol : {"http", "https", "ftp"}) {
                wanted[protocol] = parseHostPort(item);
            }
        } else {
            wanted[trimmed(item.substr(0, eq))] = parseHostPort(trimmed(item.substr(eq + 1)));
        }
    }
    // Only changed keys are written, so that watching programs hear of real changes only.
    for (const char* protocol : kProtocols) {
        GSettings* child = _schemas->byProtocol.at(protocol).settings;
        const std::string schema = std::string(kSchema) + "." + protocol;
        auto it = wanted.find(protocol);
        if (it == wanted.end()) {
            // Nothing for this protocol: back to the empty host and the schema's port.
            if (!getString(child, "host").empty()) {
                g_settings_reset(child, "host");
                g_settings_reset(child, "port");
            }
            continue;
        }
        if (getString(child, "host") != it->second.host &&
            !g_settings_set_string(child, "host", it->second.host.c_str())) {
            return notWritable(schema, "host");
        }
        if (g_settings_get_int(child, "port") != it->second.port &&
            !g_settings_set_int(child, "port", it->second.port)) {
            return notWritable(schema, "port");
        }
    }
    GSettings* root = _schemas->root.settings;
    std::vector<std::string> ignore;
    for (const std::string& raw : split(settings.bypass.value_or(""), ';')) {
        const std::string item = trimmed(raw);
        if (!item.empty()) {
            ignore.push_back(item);
        }
    }
    if (getStrings(root, "ignore-hosts") != ignore) {
        std::vector<const gchar*> items;
        items.reserve(ignore.size() + 1);
        for (const std::string& item : ignore) {
            items.push_back(item.c_str());
        }
        items.push_back(nullptr);
        if (!g_settings_set_strv(root, "ignore-hosts", items.data())) {
            return notWritable(kSchema, "ignore-hosts");
        }
    }
    // The mode goes last, so that a program reacting to it finds the hosts in place.
    return setFlags(settings.flags);
}

OsStatus GnomeProxy::setFlags(std::uint32_t flags) {
    if (auto error = _open()) {
        error->step = OsStep::write;
        return *error;
    }
    GSettings* root = _schemas->root.settings;
    const std::string mode = modeFor(flags);
    if (getString(root, "mode") != mode && !g_settings_set_string(root, "mode", mode.c_str())) {
        return notWritable(kSchema, "mode");
    }
    return success();
}

} // namespace torrelin::platform::linux_os
