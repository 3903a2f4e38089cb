/*
 * Rewrites a profile's core configuration to run locally with the given ports, log file and
 * routing. patchConfig works on a copy: it keeps one SOCKS and one HTTP inbound, replaces the log
 * section and puts its own rules ahead of those already there. The direct entries first pass
 * through normalizeDirect, which sorts loosely typed text into domain matchers and IP ranges and
 * drops what it cannot use.
 */
#include "core/proxy/configpatch.h"

#include "core/subscription/configshape.h"

#include <QRegularExpression>

namespace torrelin {

namespace {

Json asJson(const QString& value) {
    return Json(value.toStdString());
}

// Lower-cased so that "SOCKS" and "socks" match alike; a missing or null protocol gives an empty
// string, which matches neither inbound kind.
QString protocolOf(const Json& inbound) {
    const auto it = inbound.find("protocol");
    if (it == inbound.end() || it->is_null()) {
        return {};
    }
    return jsonText(*it).toLower();
}

Json sniffing() {
    Json value = Json::object();
    value["enabled"] = true;
    value["destOverride"] = Json::array({"http", "tls"});
    return value;
}

Json newInbound(const char* tag, Json settings) {
    Json inbound = Json::object();
    inbound["tag"] = tag;
    inbound["protocol"] = tag;
    inbound["settings"] = std::move(settings);
    inbound["sniffing"] = sniffing();
    return inbound;
}

// Overwrites address and port whatever the configuration had, so the inbound listens on loopback
// only. An existing tag is kept, because routing rules may refer to the inbound by it.
void bindLocal(Json& inbound, const char* tag, int port) {
    inbound["listen"] = "127.0.0.1";
    inbound["port"] = port;
    if (const auto it = inbound.find("tag"); it == inbound.end() || it->is_null()) {
        inbound["tag"] = tag;
    }
}

// The routing rules list, created when missing or of the wrong type.
Json& rulesOf(Json& config) {
    Json& routing = config["routing"];
    if (!routing.is_object()) {
        routing = Json::object();
    }
    Json& rules = routing["rules"];
    if (!rules.is_array()) {
        rules = Json::array();
    }
    // The reference points into config, so use it before config is changed elsewhere.
    return rules;
}

Json stringList(const QStringList& items) {
    Json list = Json::array();
    for (const QString& item : items) {
        list.push_back(asJson(item));
    }
    return list;
}

void appendOnce(QStringList& list, const QString& item) {
    if (!list.contains(item)) {
        list << item;
    }
}

} // namespace

Json patchConfig(const Json& input, const PatchParams& params) {
    Json config = input.is_object() ? input : Json::object();
    config.erase("remarks");

    std::optional<Json> socks;
    std::optional<Json> http;
    if (const auto inbounds = config.find("inbounds"); inbounds != config.end() && inbounds->is_array()) {
        for (const Json& inbound : *inbounds) {
            if (!inbound.is_object()) {
                continue;
            }
            const QString protocol = protocolOf(inbound);
            // The first inbound of each kind is kept with its settings; later ones and other
            // protocols are lost when the list is replaced below.
            if (!socks && protocol == u"socks") {
                socks = inbound;
            } else if (!http && protocol == u"http") {
                http = inbound;
            }
        }
    }
    if (!socks) {
        socks = newInbound("socks", Json{{"auth", "noauth"}, {"udp", true}});
    }
    if (!http) {
        http = newInbound("http", Json::object());
    }
    bindLocal(*socks, "socks", params.socksPort);
    bindLocal(*http, "http", params.httpPort);
    config["inbounds"] = Json::array({std::move(*socks), std::move(*http)});

    Json log = Json::object();
    log["loglevel"] = "warning";
    log["error"] = asJson(params.errorLogPath);
    log["access"] = "none";
    config["log"] = std::move(log);

    // Without a "direct" outbound a direct rule would send traffic nowhere.
    if (!params.directDomains.isEmpty() && outboundTags(config).contains(QStringLiteral("direct"))) {
        const DirectRules direct = normalizeDirect(params.directDomains);
        if (!direct.domains.isEmpty() || !direct.addresses.isEmpty()) {
            Json& rules = rulesOf(config);
            // The core takes the first rule that matches, so these go in front of the existing
            // ones. Addresses and domains need separate rules, since all conditions within one
            // rule must hold together. Domains are inserted last and so end up first.
            if (!direct.addresses.isEmpty()) {
                Json rule = Json::object();
                rule["type"] = "field";
                rule["outboundTag"] = "direct";
                rule["ip"] = stringList(direct.addresses);
                rules.insert(rules.begin(), std::move(rule));
            }
            if (!direct.domains.isEmpty()) {
                Json rule = Json::object();
                rule["type"] = "field";
                rule["outboundTag"] = "direct";
                rule["domain"] = stringList(direct.domains);
                rules.insert(rules.begin(), std::move(rule));
            }
        }
    }

    if (params.metrics) {
        config["stats"] = Json::object();
        Json& policy = config["policy"];
        if (!policy.is_object()) {
            policy = Json::object();
        }
        Json& system = policy["system"];
        if (!system.is_object()) {
            system = Json::object();
        }
        system["statsOutboundUplink"] = true;
        system["statsOutboundDownlink"] = true;
        config["metrics"] = Json{{"tag", "tq-metrics"}};
        // Requests for exactly metricsHost go to the metrics handler by its tag. Inserted after
        // the direct rules, this one lands at the very front, so no direct entry can catch that
        // host first.
        Json rule = Json::object();
        rule["type"] = "field";
        rule["domain"] = Json::array({asJson(QStringLiteral("full:") + params.metricsHost)});
        rule["outboundTag"] = "tq-metrics";
        Json& rules = rulesOf(config);
        rules.insert(rules.begin(), std::move(rule));
    }
    return config;
}

DirectRules normalizeDirect(const QStringList& entries) {
    static const QRegularExpression rulePrefix(QStringLiteral("^(domain|full|regexp|keyword|geosite):"));
    static const QRegularExpression scheme(QStringLiteral("^[a-z][a-z0-9+.\\-]*://"));
    static const QRegularExpression ipv4Range(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}(/\\d{1,2})?$"));
    static const QRegularExpression ipv6Range(QStringLiteral("^[0-9a-f:]+(/\\d{1,3})?$"));
    static const QRegularExpression ipv4Port(QStringLiteral("^(\\d{1,3}(\\.\\d{1,3}){3})(:\\d+)?$"));
    static const QRegularExpression trailingPort(QStringLiteral(":\\d+$"));
    static const QRegularExpression asciiHost(QStringLiteral("^[a-z0-9\\-]+(\\.[a-z0-9\\-]+)+$"));

    DirectRules result;
    for (const QString& entry : entries) {
        QString value = entry.trimmed().toLower();
        if (value.isEmpty()) {
            continue;
        }
        // Ready-made matchers skip the host clean-up below, which would drop a dotless "keyword:"
        // entry.
        if (rulePrefix.match(value).hasMatch()) {
            appendOnce(result.domains, value);
            continue;
        }
        value.remove(scheme);
        // Tested before the cut at "/", which would take the prefix length off a range. The count
        // of parts tells IPv6 from a hex-looking name with a port: "::1" splits into 3 parts,
        // "cafe:80" into 2.
        if (ipv4Range.match(value).hasMatch() ||
            (ipv6Range.match(value).hasMatch() && value.split(u':').size() >= 3)) {
            appendOnce(result.addresses, value);
            continue;
        }

        QString host = value;
        const qsizetype cut = host.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
        if (cut >= 0) {
            host.truncate(cut);
        }
        if (const qsizetype at = host.lastIndexOf(u'@'); at >= 0) {
            host = host.mid(at + 1);
        }

        // An IPv4 address with a port or path ends up here; only the address part is kept, as the
        // rule's "ip" list has no place for a port.
        if (const auto ip = ipv4Port.match(host); ip.hasMatch()) {
            appendOnce(result.addresses, ip.captured(1));
            continue;
        }

        host.remove(trailingPort);
        // For "*.Example.com:8443/path" the cut, the port removal and this loop leave
        // "example.com". The "domain:" matcher covers subdomains as well, so the wildcard is not
        // needed.
        while (host.startsWith(u"*.") || host.startsWith(u'.')) {
            host.remove(0, host.startsWith(u'.') ? 1 : 2);
        }
        while (host.endsWith(u'.')) {
            host.chop(1);
        }
        // A single label is skipped: "domain:com" would send every name under it direct.
        if (host.isEmpty() || !host.contains(u'.')) {
            continue;
        }
        const auto ascii = domainToAscii(host);
        if (!ascii || !asciiHost.match(*ascii).hasMatch()) {
            continue;
        }
        appendOnce(result.domains, QStringLiteral("domain:") + *ascii);
    }
    return result;
}

std::optional<QString> domainToAscii(const QString& host) {
    QStringList labels;
    for (const QString& label : host.split(u'.')) {
        // An empty label, as in "a..b", makes the whole name invalid. normalizeDirect strips outer
        // dots first, so "example.com." does not fail here.
        if (label.isEmpty()) {
            return std::nullopt;
        }
        labels << labelToAscii(label);
    }
    return labels.join(u'.');
}

} // namespace torrelin
