/*
 * Turns a JSON configuration or a share link into a Profile with its name, kind, country, servers
 * and a source for the full configuration. classifyProfile and classifyLink gather the same
 * OutboundFacts in different ways, and classifyInto picks the kind from them. A link profile holds
 * just the link until ProfileConfig::get is first called, which builds the configuration once.
 * markSpecialByExitHost works on a whole list afterwards and relies on the kinds being set
 * already.
 */
#include "core/subscription/profile.h"

#include "core/subscription/configshape.h"
#include "core/subscription/sharelinks.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace torrelin {

namespace {

// A string member of an object, as stored; any other type counts as missing.
const std::string* rawStringAt(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    // The pointer leads into the JSON value itself, so it must not outlive `object` or a change to
    // it.
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Keeps a present but empty string apart from a missing one, which lowerStringAt does not.
std::optional<QString> optStringAt(const Json& object, const char* key) {
    const std::string* raw = rawStringAt(object, key);
    return raw ? std::optional<QString>(QString::fromStdString(*raw)) : std::nullopt;
}

// Protocol, network and tag names are ASCII, so the common case stays in std::string; anything
// else is lower-cased the Unicode way.
std::string lowered(const std::string& text) {
    // A byte of 0x80 or more belongs to a multi-byte UTF-8 character, which cannot be lower-cased
    // byte by byte.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return QString::fromStdString(text).toLower().toStdString();
    }
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    return out;
}

std::string lowerStringAt(const Json& object, const char* key) {
    const std::string* raw = rawStringAt(object, key);
    return raw ? lowered(*raw) : std::string();
}

bool tagStartsWith(const Json& outbound, std::string_view prefix) {
    const std::string* tag = rawStringAt(outbound, "tag");
    // substr stops at the end of a shorter tag, which then simply compares unequal. The match is
    // case-sensitive.
    return tag && std::string_view(*tag).substr(0, prefix.size()) == prefix;
}

// Reads a port written as an integer, a fraction or a text: 443, 443.9 and " 443 " all give 443,
// while "443/udp" gives none.
std::optional<int> portOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return std::nullopt;
    }
    qint64 value = 0;
    if (it->is_number_integer()) {
        // is_number_integer holds for unsigned numbers too. Capping them at 2^20 keeps the cast
        // within qint64, and the capped value is still above 65535, so the range check below
        // rejects it.
        value = it->is_number_unsigned()
                    ? static_cast<qint64>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 1u << 20))
                    : it->get<std::int64_t>();
    } else if (it->is_number_float()) {
        const double d = it->get<double>();
        // Checked before the cast, because converting a double that does not fit an integer is
        // undefined.
        if (!std::isfinite(d) || std::fabs(d) > 1e9) {
            return std::nullopt;
        }
        value = static_cast<qint64>(std::trunc(d));
    } else if (it->is_string()) {
        bool ok = false;
        value = QString::fromStdString(it->get_ref<const std::string&>()).trimmed().toLongLong(&ok);
        if (!ok) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    // A port beyond 16 bits cannot be dialled; it counts as no port at all.
    if (value <= 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// The 26 code points that stand for A to Z; two in a row make a flag.
bool isRegionalIndicator(char32_t c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// Keys are upper-case ISO codes, so callers must raise a code to upper case before looking it up.
const QHash<QString, QString>& countryNames() {
    static const QHash<QString, QString> names = {
        {QStringLiteral("DE"), QStringLiteral("Германия")},
        {QStringLiteral("GB"), QStringLiteral("Великобритания")},
        {QStringLiteral("FI"), QStringLiteral("Финляндия")},
        {QStringLiteral("AT"), QStringLiteral("Австрия")},
        {QStringLiteral("NL"), QStringLiteral("Нидерланды")},
        {QStringLiteral("CH"), QStringLiteral("Швейцария")},
        {QStringLiteral("EE"), QStringLiteral("Эстония")},
        {QStringLiteral("CZ"), QStringLiteral("Чехия")},
        {QStringLiteral("PL"), QStringLiteral("Польша")},
        {QStringLiteral("TR"), QStringLiteral("Турция")},
        {QStringLiteral("US"), QStringLiteral("США")},
        {QStringLiteral("KZ"), QStringLiteral("Казахстан")},
        {QStringLiteral("SE"), QStringLiteral("Швеция")},
        {QStringLiteral("FR"), QStringLiteral("Франция")},
        {QStringLiteral("LV"), QStringLiteral("Латвия")},
        {QStringLiteral("LT"), QStringLiteral("Литва")},
    };
    return names;
}

// The kinds that markSpecialByExitHost counts and may demote.
bool isCountryOrOther(ProfileKind kind) {
    return kind == ProfileKind::country || kind == ProfileKind::other;
}

} // namespace

QString name(ProfileKind value) {
    switch (value) {
    case ProfileKind::auto_:
        return QStringLiteral("auto");
    case ProfileKind::country:
        return QStringLiteral("country");
    case ProfileKind::bypass:
        return QStringLiteral("bypass");
    case ProfileKind::other:
        return QStringLiteral("other");
    case ProfileKind::special:
        return QStringLiteral("special");
    case ProfileKind::turbo:
        return QStringLiteral("turbo");
    case ProfileKind::notice:
        return QStringLiteral("notice");
    }
    return {};
}

// Special, turbo and notice profiles are the ones left out.
bool isUsable(ProfileKind value) {
    return value == ProfileKind::auto_ || value == ProfileKind::country || value == ProfileKind::bypass ||
           value == ProfileKind::other;
}

QString Endpoint::hostPort() const {
    // The host comes from outside: joined, never put through arg().
    const QString portText = QString::number(port);
    // A colon in the host means an IPv6 address, which needs brackets to keep its own colons apart
    // from the port's: "2001:db8::1" with 443 gives "[2001:db8::1]:443".
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QStringLiteral("]:") + portText
                                           : host + QLatin1Char(':') + portText;
}

// Empty parts are dropped with their slash: "vless", "" and "tls" give "vless/tls".
QString Endpoint::transport() const {
    QStringList parts;
    for (const auto& part : {protocol, network, security}) {
        if (!part.isEmpty()) {
            parts.append(part);
        }
    }
    return parts.join(QLatin1Char('/'));
}

QString Endpoint::toString() const {
    return hostPort() + QStringLiteral(" (") + transport() + QLatin1Char(')');
}

std::optional<Endpoint> Profile::primary() const {
    if (endpoints.isEmpty()) {
        return std::nullopt;
    }
    return endpoints.first();
}

QString Profile::label() const {
    return stripLeadingSymbols(remarks);
}

QString Profile::toString() const {
    return remarks + QStringLiteral(" [") + name(kind) + (country ? QLatin1Char(' ') + *country : QString()) +
           QLatin1Char(']');
}

// Reads the remote server of one outbound. Absent when the protocol has no server of its own, when
// the address or port is missing or invalid, or when the address is local. classifyLink repeats
// the address and port rules for links, so a change here belongs there too.
std::optional<Endpoint> endpointOf(const Json& outbound) {
    if (!outbound.is_object()) {
        return std::nullopt;
    }
    const std::string protocol = lowerStringAt(outbound, "protocol");
    if (protocol == "blackhole" || protocol == "freedom" || protocol == "dns" || protocol == "loopback") {
        return std::nullopt;
    }

    const std::string* address = nullptr;
    std::optional<int> port;
    const auto settingsIt = outbound.find("settings");
    if (settingsIt != outbound.end() && settingsIt->is_object()) {
        const Json& settings = *settingsIt;
        // The first of these lists that starts with an object is used, and only its first server
        // is read.
        for (const char* key : {"vnext", "servers", "peers"}) {
            const auto it = settings.find(key);
            if (it != settings.end() && it->is_array() && !it->empty() && it->front().is_object()) {
                const Json& server = it->front();
                address = rawStringAt(server, "address");
                if (!address) {
                    // The port still comes from the separate "port" member; one written inside the
                    // "endpoint" text is not split off, so such a server without "port" yields
                    // nothing.
                    address = rawStringAt(server, "endpoint");
                }
                port = portOf(server, "port");
                // Later lists are not tried, even when this server had no address.
                break;
            }
        }
        // The flat form, with the address directly in the settings. The port is read again here so
        // that both values come from the same object.
        if (!address && settings.contains("address")) {
            address = rawStringAt(settings, "address");
            port = portOf(settings, "port");
        }
    }
    if (!address || address->empty() || !port) {
        return std::nullopt;
    }
    const std::string lowerHost = lowered(*address);
    // A local address is no remote server, so it must not be listed as one or count towards the
    // kind.
    if (lowerHost == "127.0.0.1" || lowerHost == "localhost" || lowerHost == "0.0.0.0" ||
        lowerHost == "::1") {
        return std::nullopt;
    }
    Endpoint endpoint;
    endpoint.protocol = QString::fromStdString(protocol);
    // The host keeps its original case; code that compares hosts lower-cases them first.
    endpoint.host = QString::fromStdString(*address);
    endpoint.port = *port;
    const auto streamIt = outbound.find("streamSettings");
    if (streamIt != outbound.end() && streamIt->is_object()) {
        endpoint.network = QString::fromStdString(lowerStringAt(*streamIt, "network"));
        endpoint.security = QString::fromStdString(lowerStringAt(*streamIt, "security"));
    }
    return endpoint;
}

namespace {

// What classification reads of a profile's outbounds: the proxies' servers (or, without
// any, every outbound's) and the first proxy's protocol and network, lower-cased.
struct OutboundFacts {
    QList<Endpoint> endpoints;
    QList<Endpoint> fallback;
    std::string proto;
    std::string net;
};

// The outbounds whose tag starts with "proxy" are looked at first. Only when none of them yields a
// server are all outbounds read into `fallback`, so at most one of the two lists is filled. The
// pointers are borrowed from the configuration, which must stay in place during the call.
OutboundFacts factsOf(const QList<const Json*>& outbounds) {
    OutboundFacts facts;
    QList<const Json*> proxies;
    for (const Json* outbound : outbounds) {
        if (tagStartsWith(*outbound, "proxy")) {
            proxies.append(outbound);
        }
    }
    for (const Json* proxy : proxies) {
        if (auto endpoint = endpointOf(*proxy)) {
            facts.endpoints.append(*endpoint);
        }
    }
    if (facts.endpoints.isEmpty()) {
        for (const Json* outbound : outbounds) {
            if (auto endpoint = endpointOf(*outbound)) {
                facts.fallback.append(*endpoint);
            }
        }
    }
    // Chosen by position and not by having a server, so the protocol may come from a proxy that
    // gave no endpoint. Without proxies the first outbound of any tag is used.
    const Json* first =
        !proxies.isEmpty() ? proxies.first() : (!outbounds.isEmpty() ? outbounds.first() : nullptr);
    if (first) {
        facts.proto = lowerStringAt(*first, "protocol");
        const auto stream = first->find("streamSettings");
        if (stream != first->end()) {
            facts.net = lowerStringAt(*stream, "network");
        }
    }
    return facts;
}

// What the kind of a profile is told by: its name, its outbounds and whether it balances.
// `specialRoute` is asked only when the name and servers leave the kind open.
template <typename SpecialRoute>
void classifyInto(Profile& profile, OutboundFacts facts, bool balanced, const SpecialRoute& specialRoute) {
    const QString lower = profile.remarks.toLower();
    const auto iso = iso2FromFlag(profile.remarks);
    QList<Endpoint>& endpoints = facts.endpoints;
    QList<Endpoint>& fallback = facts.fallback;
    const std::string& proto = facts.proto;
    const std::string& net = facts.net;

    // Either the protocol, the transport or the name alone is enough: a "vless" proxy over "kcp"
    // is turbo whatever it is called.
    const bool isTurbo = proto == "hysteria" || proto == "hysteria2" || proto == "tuic" ||
                         proto == "wireguard" || net == "hysteria" || net == "kcp" || net == "mkcp" ||
                         net == "quic" || lower.contains(QStringLiteral("турбо"));

    // Asked only when the earlier rules leave it open: the routing check walks every rule.
    const auto isSpecial = [&] {
        return profile.remarks.contains(QStringLiteral("📺")) || lower.contains(QLatin1String("youtube")) ||
               lower.contains(QStringLiteral("за границей")) || lower.contains(QStringLiteral("россия")) ||
               iso == QLatin1String("RU") || specialRoute();
    };

    // The first rule that fits wins, so the order decides mixed cases. A name with the Russian
    // flag and "турбо" is turbo, not special; a German flag with "авто" is auto and not country;
    // "обход" beats a balancer.
    if (endpoints.isEmpty() && fallback.isEmpty()) {
        profile.kind = ProfileKind::notice;
    } else if (isTurbo) {
        // This comes before the test for missing proxy servers, so a turbo protocol found only
        // through the fallback is still turbo.
        profile.kind = ProfileKind::turbo;
    } else if (endpoints.isEmpty() || isSpecial()) {
        // No endpoints here means that servers were found only outside the "proxy" tags, which is
        // enough to make the profile special without asking isSpecial.
        profile.kind = ProfileKind::special;
    } else if (lower.contains(QStringLiteral("обход")) || lower.contains(QStringLiteral("сложная сеть")) ||
               profile.remarks.startsWith(QStringLiteral("🛡"))) {
        profile.kind = ProfileKind::bypass;
    } else if (balanced || lower.contains(QStringLiteral("авто"))) {
        profile.kind = ProfileKind::auto_;
    } else {
        profile.kind = iso ? ProfileKind::country : ProfileKind::other;
    }
    // Only the country kind carries a country, even when the name of another kind shows a flag.
    if (profile.kind == ProfileKind::country) {
        profile.country = iso;
    }
    // `facts` was passed by value, so its lists can be moved out. The fallback servers are kept,
    // so a special profile may still have a primary endpoint.
    profile.endpoints = endpoints.isEmpty() ? std::move(fallback) : std::move(endpoints);
}

} // namespace

ProfileConfig::ProfileConfig(Json config) : _config(std::move(config)) {
    // Uses up the flag, so that get() returns the given configuration and does not try to build
    // one from the empty link.
    std::call_once(_built, [] {});
}

std::shared_ptr<const ProfileConfig> ProfileConfig::fromLink(QString link) {
    std::shared_ptr<ProfileConfig> source(new ProfileConfig());
    source->_link = std::move(link);
    return source;
}

const Json& ProfileConfig::get() const {
    // call_once makes simultaneous first callers wait for a single build. Later calls return the
    // same object, so the reference holds as long as this ProfileConfig lives. If the build
    // throws, the flag stays unset and the next call tries again.
    std::call_once(_built, [this] {
        // The link read when the profile was made, so it reads again the same way.
        if (auto config = linkToConfig(_link)) {
            _config = std::move(*config);
        }
        // The link is not needed once the configuration exists; this drops its text.
        _link = QString();
    });
    return _config;
}

const Json& Profile::config() const {
    // Gives a profile without a source something lasting to return by reference.
    static const Json empty = Json::object();
    return source ? source->get() : empty;
}

void Profile::setConfig(Json config) {
    // Replaces the source instead of changing it, so copies of this profile that share the old one
    // are unaffected.
    source = std::make_shared<const ProfileConfig>(std::move(config));
}

bool Profile::operator==(const Profile& other) const {
    return index == other.index && remarks == other.remarks && kind == other.kind &&
           country == other.country && endpoints == other.endpoints &&
           (source == other.source || config() == other.config());
}

Profile classifyProfile(Json config, int index) {
    Profile profile;
    profile.index = index;
    const auto remarks = optStringAt(config, "remarks");
    // The index counts from zero and the shown number from one: index 0 without a "remarks" string
    // becomes "Профиль 1". A string that is present but blank stays an empty name.
    profile.remarks = remarks ? remarks->trimmed() : QStringLiteral("Профиль ") + QString::number(index + 1);

    // Points into `config`, so everything that reads these pointers has to run before the
    // configuration is moved away below.
    QList<const Json*> outbounds;
    bool balanced = false;
    if (config.is_object()) {
        const auto it = config.find("outbounds");
        if (it != config.end() && it->is_array()) {
            for (const auto& outbound : *it) {
                if (outbound.is_object()) {
                    outbounds.append(&outbound);
                }
            }
        }
        const auto routing = config.find("routing");
        if (routing != config.end() && routing->is_object()) {
            const auto balancers = routing->find("balancers");
            // An empty "balancers" array does not count as balancing.
            balanced = balancers != routing->end() && balancers->is_array() && !balancers->empty();
        }
    }
    // The routing check sees `config` by reference and runs, if at all, inside this call.
    // setConfig must therefore come after it.
    classifyInto(profile, factsOf(outbounds), balanced, [&config] { return routesDefaultToSpecial(config); });
    profile.setConfig(std::move(config));
    return profile;
}

// Classifies a link from its summary alone, without building its configuration. The result has to
// agree with what classifyProfile would say of the built one, so the two must change together.
Profile classifyLink(const QString& link, const LinkSummary& read, int index) {
    Profile profile;
    profile.index = index;
    // The name as the configuration would store and give it back: UTF-8 there, which only a
    // lone surrogate does not survive.
    const auto lone = [](const QString& text) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                // Steps over the second half of a valid pair, which would otherwise be taken for a
                // lone surrogate on the next turn.
                ++i;
            } else if (text.at(i).isSurrogate()) {
                return true;
            }
        }
        return false;
    };
    if (read.name.isEmpty() || lone(read.name)) {
        const Json remarks = linkRemarks(read.name);
        profile.remarks = QString::fromStdString(remarks.get_ref<const std::string&>()).trimmed();
    } else {
        profile.remarks = read.name.trimmed();
    }
    // The facts endpointOf would read from the link's outbound, whose strings are UTF-8: the
    // same round trip here. The outbounds after the proxy ("direct", "block") have no server,
    // and a link's routing sends only private addresses direct, so its proxy is never a
    // special exit nor "freedom".
    const auto stored = [&lone](const QString& text) {
        // The conversion to UTF-8 replaces a lone surrogate, so the text changes just as it would
        // when stored as JSON. Other texts survive unchanged and skip the work.
        return lone(text) ? QString::fromUtf8(text.toUtf8()) : text;
    };
    OutboundFacts facts;
    facts.proto = read.protocol.toStdString();
    facts.net = stored(read.network).toLower().toStdString();
    const QString host = stored(read.host);
    const QString lowerHost = host.toLower();
    const bool local = lowerHost == u"127.0.0.1" || lowerHost == u"localhost" || lowerHost == u"0.0.0.0" ||
                       lowerHost == u"::1";
    // The same conditions as in endpointOf. A link that fails them leaves both server lists empty
    // and so ends up as a notice.
    if (!host.isEmpty() && read.port > 0 && read.port <= 65535 && !local) {
        Endpoint endpoint;
        endpoint.protocol = read.protocol;
        endpoint.host = host;
        endpoint.port = int(read.port);
        endpoint.network = QString::fromStdString(facts.net);
        endpoint.security = stored(read.security).toLower();
        facts.endpoints.append(std::move(endpoint));
    }
    // A summary names a single server, so there is nothing to balance; such a profile becomes auto
    // only by its name.
    classifyInto(profile, std::move(facts), false, [] { return false; });
    profile.source = ProfileConfig::fromLink(link);
    return profile;
}

// Gives the letters of the first flag in the text, or nothing. No check is made that they name a
// real country.
std::optional<QString> iso2FromFlag(const QString& text) {
    // Walked in place: every profile's name passes here, and a copy as UTF-32 costs more than
    // the walk.
    char32_t previous = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (isRegionalIndicator(c) && isRegionalIndicator(previous)) {
            // The offset maps the indicators to ASCII letters: 0x1F1E6 - 0x1F1A5 = 0x41, "A". For
            // the German flag, 0x1F1E9 and 0x1F1EA give 0x44 and 0x45, "DE".
            const QChar letters[] = {QChar(char16_t(previous - 0x1F1A5)), QChar(char16_t(c - 0x1F1A5))};
            return QString(letters, 2);
        }
        // Set for every character, so two indicators with anything between them do not form a
        // pair.
        previous = c;
    }
    return std::nullopt;
}

// Absent both without a code and for a code outside the table; a lower-case "de" is found like
// "DE".
std::optional<QString> countryNameRu(const std::optional<QString>& code) {
    if (!code) {
        return std::nullopt;
    }
    const auto it = countryNames().constFind(code->toUpper());
    if (it == countryNames().constEnd()) {
        return std::nullopt;
    }
    return *it;
}

// Removes flags, emoji and spaces before the name: a German flag followed by " Германия" gives
// "Германия". Cyrillic and Latin letters, digits and ASCII signs lie below the limit of 0x1FFF and
// end the walk. A name made only of skipped characters gives an empty text.
QString stripLeadingSymbols(const QString& text) {
    qsizetype i = 0;
    while (i < text.size()) {
        char32_t c = text.at(i).unicode();
        qsizetype width = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            // A surrogate pair is skipped as a whole, so the cut never falls between its halves.
            width = 2;
        }
        if (c == U' ' || c == U'\t' || c == 0x00A0 || c > 0x1FFF) {
            i += width;
        } else {
            break;
        }
    }
    return text.mid(i).trimmed();
}

// Collects the lower-cased hosts of all outbounds tagged "ru-exit…" or "yt-tw…", whatever the kind
// of the profile that holds them.
QSet<QString> specialExitHosts(const QList<Profile>& profiles) {
    QSet<QString> hosts;
    for (const auto& profile : profiles) {
        // For a link profile this builds the full configuration if nothing has asked for it yet.
        const Json& config = profile.config();
        // A value that is no object yields end(), so the check below stops before `it` is read.
        const auto it = config.is_object() ? config.find("outbounds") : config.end();
        if (it == config.end() || !it->is_array()) {
            continue;
        }
        for (const auto& outbound : *it) {
            if (!tagStartsWith(outbound, "ru-exit") && !tagStartsWith(outbound, "yt-tw")) {
                continue;
            }
            if (const auto endpoint = endpointOf(outbound)) {
                hosts.insert(endpoint->host.toLower());
            }
        }
    }
    return hosts;
}

// Demotes country and other profiles whose first server is also a special exit host. The list
// comes back unchanged when there are no exits, when an auto profile uses one of them, when
// nothing matches, or when too many match.
QList<Profile> markSpecialByExitHost(QList<Profile> profiles) {
    const auto exits = specialExitHosts(profiles);
    if (exits.isEmpty()) {
        return profiles;
    }
    // Hits are only noted during the walk, because a later auto profile or the final count can
    // still call the whole change off.
    QList<qsizetype> hits;
    qsizetype count = 0;
    for (qsizetype i = 0; i < profiles.size(); ++i) {
        const auto& profile = profiles.at(i);
        if (profile.kind == ProfileKind::auto_) {
            for (const auto& endpoint : profile.endpoints) {
                if (exits.contains(endpoint.host.toLower())) {
                    // The balancer itself goes through these hosts, so they are ordinary servers here.
                    return profiles;
                }
            }
        }
        if (!isCountryOrOther(profile.kind)) {
            continue;
        }
        ++count;
        // Only the first endpoint is compared here, while an auto profile above is checked by all
        // of its servers.
        if (!profile.endpoints.isEmpty() && exits.contains(profile.endpoints.first().host.toLower())) {
            hits.append(i);
        }
    }
    // When most servers share an exit host, that host is the service's normal exit, not a special one.
    if (hits.isEmpty() || 2 * hits.size() > count) {
        // Exactly half is still demoted: 2 hits of 4 give 4 > 4, which is false, while 3 of 5 give
        // 6 > 5 and leave the list alone.
        return profiles;
    }
    for (const qsizetype i : hits) {
        auto& demoted = profiles[i];
        demoted.kind = ProfileKind::special;
        // Keeps the rule of classifyInto that only the country kind has a country.
        demoted.country.reset();
    }
    return profiles;
}

} // namespace torrelin
