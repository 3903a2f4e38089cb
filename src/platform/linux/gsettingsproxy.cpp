#include "platform/linux/gsettingsproxy.h"

#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace torrelin::platform::linux_os {

namespace {

constexpr int kToolTimeoutMs = 5000;
constexpr auto kSchema = "org.gnome.system.proxy";
// WinINet names of the protocols, in the order the server list is written.
constexpr const char* kProtocols[] = {"http", "https", "ftp", "socks"};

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

std::string schemaOf(const std::string& protocol) {
    return std::string(kSchema) + "." + protocol;
}

struct HostPort {
    std::string host;
    int port = 0;
};

// "host:port", "host", "[::1]:8080".
HostPort parseHostPort(const std::string& text) {
    HostPort hp;
    std::string rest = text;
    std::string portText;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        hp.host = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':') {
            portText = rest.substr(close + 2);
        }
    } else {
        const auto colon = rest.rfind(':');
        if (colon != std::string::npos && rest.find(':') == colon) {
            hp.host = rest.substr(0, colon);
            portText = rest.substr(colon + 1);
        } else {
            hp.host = rest;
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

OsError toolError(const std::string& message, std::uint32_t code, OsStep step) {
    return OsError{step, "gsettings", code, message};
}

} // namespace

OsResult<std::string> runGsettings(const std::vector<std::string>& args) {
    QStringList list;
    for (const auto& a : args) {
        list << QString::fromStdString(a);
    }
    // The layer's calls are synchronous like the Win32 calls they stand for; the tool
    // answers within milliseconds, and the bound keeps a stuck session bus from hanging us.
    QProcess process;
    process.start(QStringLiteral("gsettings"), list);
    if (!process.waitForStarted(kToolTimeoutMs)) {
        return toolError(process.errorString().toStdString(), ENOENT, OsStep::open);
    }
    if (!process.waitForFinished(kToolTimeoutMs)) {
        process.kill();
        process.waitForFinished(kToolTimeoutMs);
        return toolError("timed out", ETIMEDOUT, OsStep::call);
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return toolError(QString::fromUtf8(process.readAllStandardError()).trimmed().toStdString(),
                         static_cast<std::uint32_t>(process.exitCode()), OsStep::call);
    }
    return process.readAllStandardOutput().toStdString();
}

std::string GnomeProxy::quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '\'';
    return out;
}

std::optional<std::string> GnomeProxy::unquote(const std::string& raw) {
    const std::string text = trimmed(raw);
    if (text.size() < 2 || (text.front() != '\'' && text.front() != '"') || text.back() != text.front()) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\\' && i + 2 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return out;
}

std::vector<std::string> GnomeProxy::parseStringArray(const std::string& raw) {
    std::string text = trimmed(raw);
    if (text.rfind("@as", 0) == 0) {
        text = trimmed(text.substr(3));
    }
    std::vector<std::string> items;
    if (text.size() < 2 || text.front() != '[') {
        return items;
    }
    // Walk the quoted items; separators outside quotes are skipped.
    std::size_t i = 1;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            std::string item;
            ++i;
            while (i < text.size() && text[i] != c) {
                if (text[i] == '\\' && i + 1 < text.size()) {
                    ++i;
                }
                item += text[i++];
            }
            items.push_back(item);
        }
        ++i;
    }
    return items;
}

std::string GnomeProxy::stringArray(const std::vector<std::string>& items) {
    if (items.empty()) {
        return "@as []";
    }
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i ? ", " : "") + quote(items[i]);
    }
    return out + "]";
}

OsResult<std::map<std::string, std::string>> GnomeProxy::readAll() const {
    auto output = runGsettings({"list-recursively", kSchema});
    if (!output) {
        OsError error = output.error();
        error.step = OsStep::read;
        return error;
    }
    std::map<std::string, std::string> values;
    for (const std::string& line : split(output.value(), '\n')) {
        const auto first = line.find(' ');
        const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        values[line.substr(0, second)] = line.substr(second + 1);
    }
    if (!values.count(std::string(kSchema) + " mode")) {
        return toolError("no proxy settings", ENOENT, OsStep::read);
    }
    return values;
}

OsResult<ConnectionProxy> GnomeProxy::query() const {
    auto all = readAll();
    if (!all) {
        return all.error();
    }
    const auto& v = all.value();
    auto value = [&](const std::string& schema, const std::string& key) {
        auto it = v.find(schema + " " + key);
        return it == v.end() ? std::string() : it->second;
    };
    ConnectionProxy out;
    const std::string mode = unquote(value(kSchema, "mode")).value_or("none");
    if (mode == "manual") {
        out.flags = kProxyTypeDirect | kProxyTypeProxy;
    } else if (mode == "auto") {
        const bool hasUrl = !unquote(value(kSchema, "autoconfig-url")).value_or("").empty();
        out.flags = kProxyTypeDirect | (hasUrl ? kProxyTypeAutoProxyUrl : kProxyTypeAutoDetect);
    } else {
        out.flags = kProxyTypeDirect;
    }
    std::string server;
    for (const char* protocol : kProtocols) {
        const std::string host = unquote(value(schemaOf(protocol), "host")).value_or("");
        if (host.empty()) {
            continue;
        }
        int port = 0;
        try {
            port = std::stoi(value(schemaOf(protocol), "port"));
        } catch (const std::exception&) {
            port = 0;
        }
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
    for (const std::string& item : parseStringArray(value(kSchema, "ignore-hosts"))) {
        bypass += (bypass.empty() ? "" : ";") + item;
    }
    if (!bypass.empty()) {
        out.bypass = bypass;
    }
    return out;
}

namespace {

std::string modeFor(std::uint32_t flags) {
    if (flags & kProxyTypeProxy) {
        return "manual";
    }
    if (flags & (kProxyTypeAutoProxyUrl | kProxyTypeAutoDetect)) {
        return "auto";
    }
    return "none";
}

} // namespace

OsStatus GnomeProxy::set(const ConnectionProxy& settings) const {
    auto all = readAll();
    if (!all) {
        return all.error();
    }
    const auto& current = all.value();
    // Only changed keys are written: each write is one run of the tool.
    auto write = [&](const std::string& schema, const std::string& key, const std::string& text) -> OsStatus {
        auto it = current.find(schema + " " + key);
        if (it != current.end() && it->second == text) {
            return success();
        }
        auto done = runGsettings({"set", schema, key, text});
        if (!done) {
            OsError error = done.error();
            error.step = OsStep::write;
            return error;
        }
        return success();
    };
    auto reset = [&](const std::string& schema, const std::string& key) -> OsStatus {
        auto done = runGsettings({"reset", schema, key});
        if (!done) {
            OsError error = done.error();
            error.step = OsStep::write;
            return error;
        }
        return success();
    };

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
    for (const char* protocol : kProtocols) {
        const std::string schema = schemaOf(protocol);
        auto it = wanted.find(protocol);
        if (it == wanted.end()) {
            // Nothing for this protocol: back to the empty host (and the schema's port).
            const bool hostSet =
                unquote(current.count(schema + " host") ? current.at(schema + " host") : "").value_or("") !=
                "";
            if (hostSet) {
                if (auto r = reset(schema, "host"); !r) {
                    return r;
                }
                if (auto r = reset(schema, "port"); !r) {
                    return r;
                }
            }
            continue;
        }
        if (auto r = write(schema, "host", quote(it->second.host)); !r) {
            return r;
        }
        if (auto r = write(schema, "port", std::to_string(it->second.port)); !r) {
            return r;
        }
    }
    std::vector<std::string> ignore;
    for (const std::string& raw : split(settings.bypass.value_or(""), ';')) {
        const std::string item = trimmed(raw);
        if (!item.empty()) {
            ignore.push_back(item);
        }
    }
    if (auto r = write(kSchema, "ignore-hosts", stringArray(ignore)); !r) {
        return r;
    }
    // The mode goes last, so that a program reacting to it finds the hosts in place.
    return write(kSchema, "mode", quote(modeFor(settings.flags)));
}

OsStatus GnomeProxy::setFlags(std::uint32_t flags) const {
    auto done = runGsettings({"set", kSchema, "mode", quote(modeFor(flags))});
    if (!done) {
        OsError error = done.error();
        error.step = OsStep::write;
        return error;
    }
    return success();
}

} // namespace torrelin::platform::linux_os
