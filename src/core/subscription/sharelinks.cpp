/*
 * Turns vless, vmess, trojan and ss share links into core configurations, or into a short summary
 * without building one. readLink picks a reader by scheme, and each reader reduces its own format
 * to one LinkRead; vmess even renames its JSON fields to the query names the URI links use, so a
 * single _stream serves all three protocols that have stream settings. outboundOf and linkSummary
 * both work from that LinkRead and share streamNetwork and streamSecurity, which keeps their
 * answers in step. A link that cannot be read gives an absent result, and linkToOutbound and
 * linkSummary also turn standard exceptions into one.
 */
#include "core/subscription/sharelinks.h"

#include "core/base/text.h"

#include <QByteArray>
#include <QList>
#include <QStringDecoder>
#include <QUrl>

#include <cstddef>
#include <exception>
#include <string>
#include <utility>

namespace torrelin {

namespace {

// A link's parameters: a handful of pairs, so a flat list beats a hash table.
class LinkParams {
public:
    bool contains(const char* key) const { return _find(QLatin1StringView(key)) >= 0; }
    // A missing key and an empty value both read as an empty string; use contains where the
    // difference matters, as the defaults for type and security do.
    QString value(const char* key) const {
        const qsizetype at = _find(QLatin1StringView(key));
        return at < 0 ? QString() : _items[at].second;
    }
    // A repeated key keeps its last value.
    void insert(const QString& key, const QString& value) {
        const qsizetype at = _find(key);
        if (at < 0) {
            _items.append({key, value});
        } else {
            _items[at].second = value;
        }
    }

private:
    // A template so that a Latin-1 key is compared in place, without building a QString for each
    // lookup. The first match is the sole one, since insert never adds a key twice.
    template <typename Key> qsizetype _find(const Key& key) const {
        for (qsizetype i = 0; i < _items.size(); ++i) {
            if (_items[i].first == key) {
                return i;
            }
        }
        return -1;
    }

    QList<std::pair<QString, QString>> _items;
};

// A JSON text from a QString; links are almost all ASCII, which needs no UTF-8 round trip.
Json text(const QString& value) {
    std::string out;
    out.reserve(static_cast<std::size_t>(value.size()));
    for (QChar c : value) {
        // The first character beyond ASCII drops the partial copy and converts the whole value as
        // UTF-8.
        if (c.unicode() >= 0x80) {
            return Json(value.toStdString());
        }
        out.push_back(static_cast<char>(c.unicode()));
    }
    return Json(std::move(out));
}

// An empty object with room for its keys: configurations are built key by key, thousands
// at a time.
Json object(std::size_t keys) {
    Json value = Json::object();
    value.get_ref<Json::object_t&>().reserve(keys);
    return value;
}

// Lenient base64 of one link part: the shared rules, but a blank inside is no base64 here.
std::optional<QString> _b64(const QString& value) {
    const QString trimmed = value.trimmed();
    for (const QChar c : trimmed) {
        if (c.isSpace()) {
            return std::nullopt;
        }
    }
    const auto decoded = decodeBase64Lenient(trimmed);
    if (!decoded) {
        return std::nullopt;
    }
    // Bytes that are not valid UTF-8 become replacement characters here instead of failing, so
    // callers must still check that the text has the form they need.
    return QString::fromUtf8(*decoded);
}

QString _name(const QString& value) {
    if (value.isEmpty()) {
        return {};
    }
    // When decoding gives nothing the raw text serves as the name, so a badly escaped name does
    // not cost the user the server.
    if (const auto decoded = percentDecoded(value)) {
        return decoded->trimmed();
    }
    return value.trimmed();
}

// Query parameters with "+" read as a blank; a repeated key keeps its last value.
LinkParams queryParams(const QUrl& url) {
    LinkParams params;
    for (const auto& [key, value] : queryItems(url)) {
        params.insert(key, value);
    }
    return params;
}

QString param(const LinkParams& params, const char* key) {
    return params.value(key);
}

// Integer text as the links write it: optional sign, decimal digits, blanks around.
std::optional<qint64> parseInteger(const QString& value) {
    bool ok = false;
    // The whole text must be a number that fits: "", "443x" and "0x1BB" all give an absent result.
    // Base 10 is fixed, so "0443" reads as 443 and not as octal.
    const qint64 number = value.trimmed().toLongLong(&ok, 10);
    if (!ok) {
        return std::nullopt;
    }
    return number;
}

// Only an absent type means tcp; an empty "type=" stays empty. Both older names fold into xhttp
// here, so a link with "type=SplitHTTP" gets xhttpSettings and its summary says xhttp as well.
QString streamNetwork(const LinkParams& p) {
    QString network = p.contains("type") ? param(p, "type").toLower() : QStringLiteral("tcp");
    if (network == u"http" || network == u"splithttp") {
        network = QStringLiteral("xhttp");
    }
    return network;
}

QString streamSecurity(const LinkParams& p) {
    return p.contains("security") ? param(p, "security").toLower() : QStringLiteral("none");
}

// Writes the network and security names, then at most one security block and at most one transport
// block. A value that matches no branch is still passed on by name, just without settings of its
// own.
Json _stream(const LinkParams& p, const QString& serverHost) {
    const QString network = streamNetwork(p);
    const QString security = streamSecurity(p);

    QString sni = param(p, "sni");
    if (sni.isEmpty()) {
        sni = param(p, "peer");
    }
    const QString fp = param(p, "fp");
    const QString path = param(p, "path");
    const QString host = param(p, "host");
    const QString pathOrRoot = path.isEmpty() ? QStringLiteral("/") : path;

    Json stream = object(4);
    stream["network"] = text(network);
    stream["security"] = text(security);

    if (security == u"reality") {
        Json reality = object(5);
        // An empty sni is passed on as it is here, while the tls branch falls back to the server's
        // host.
        reality["serverName"] = text(sni);
        // Reality gets a fingerprint in each case, "chrome" when the link has none; tls leaves the
        // key out instead.
        reality["fingerprint"] = text(fp.isEmpty() ? QStringLiteral("chrome") : fp);
        reality["publicKey"] = text(param(p, "pbk"));
        reality["shortId"] = text(param(p, "sid"));
        if (const QString spx = param(p, "spx"); !spx.isEmpty()) {
            reality["spiderX"] = text(spx);
        }
        stream["realitySettings"] = std::move(reality);
    } else if (security == u"tls") {
        Json tls = object(4);
        tls["serverName"] = text(sni.isEmpty() ? serverHost : sni);
        if (!fp.isEmpty()) {
            tls["fingerprint"] = text(fp);
        }
        // Empty items are dropped, so "h2,,http/1.1" gives two entries and "," gives none, which
        // leaves the key out.
        const QStringList alpn = param(p, "alpn").split(u',', Qt::SkipEmptyParts);
        if (!alpn.isEmpty()) {
            Json list = Json::array();
            for (const QString& item : alpn) {
                list.push_back(text(item));
            }
            tls["alpn"] = std::move(list);
        }
        if (param(p, "allowInsecure") == u"1" || param(p, "insecure") == u"1") {
            tls["allowInsecure"] = true;
        }
        stream["tlsSettings"] = std::move(tls);
    }

    if (network == u"ws") {
        Json ws = object(2);
        ws["path"] = text(pathOrRoot);
        if (!host.isEmpty()) {
            ws["headers"] = Json{{"Host", text(host)}};
        }
        stream["wsSettings"] = std::move(ws);
    } else if (network == u"grpc") {
        const QString serviceName = param(p, "serviceName");
        Json grpc = object(2);
        // The fallback is the raw path and not pathOrRoot: with neither given, the service name is
        // empty, not "/".
        grpc["serviceName"] = text(serviceName.isEmpty() ? path : serviceName);
        grpc["multiMode"] = param(p, "mode") == u"multi";
        stream["grpcSettings"] = std::move(grpc);
    } else if (network == u"xhttp") {
        Json xhttp = object(4);
        xhttp["path"] = text(pathOrRoot);
        if (!host.isEmpty()) {
            xhttp["host"] = text(host);
        }
        if (const QString mode = param(p, "mode"); !mode.isEmpty()) {
            xhttp["mode"] = text(mode);
        }
        if (const QString extra = param(p, "extra"); !extra.isEmpty()) {
            // The last argument turns parse exceptions off. Without it one malformed extra would
            // throw and lose the whole link; this way only the extra is left out.
            Json decoded = Json::parse(extra.toStdString(), nullptr, false);
            if (!decoded.is_discarded()) {
                xhttp["extra"] = std::move(decoded);
            }
        }
        stream["xhttpSettings"] = std::move(xhttp);
    } else if (network == u"httpupgrade") {
        Json upgrade = object(2);
        upgrade["path"] = text(pathOrRoot);
        if (!host.isEmpty()) {
            upgrade["host"] = text(host);
        }
        stream["httpupgradeSettings"] = std::move(upgrade);
    } else if (network == u"tcp" && param(p, "headerType") == u"http") {
        // Here path and Host are arrays, unlike the plain strings of the ws branch. Plain tcp
        // without the http header gets no settings block at all.
        Json request = object(2);
        request["path"] = Json::array({text(pathOrRoot)});
        request["headers"] = host.isEmpty() ? Json::object() : Json{{"Host", Json::array({text(host)})}};
        Json header = object(2);
        header["type"] = "http";
        header["request"] = std::move(request);
        stream["tcpSettings"] = Json{{"header", std::move(header)}};
    }
    return stream;
}

struct UriParts {
    QString host;
    int port = 443;
    QString user;
    LinkParams params;
    QString name;
};

// vless and trojan links are URIs: user part, host, optional port, query, name.
std::optional<UriParts> readUri(const QString& link) {
    const qsizetype hash = link.indexOf(u'#');
    // The name is cut off before the URL is parsed, so unusual characters in it cannot affect
    // whether the link is valid.
    const QString body = hash < 0 ? link : link.left(hash);
    const QUrl url(body, QUrl::TolerantMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    UriParts parts;
    // Host names go to the core in their ASCII form.
    parts.host = url.host(QUrl::EncodeUnicode);
    // Taking the fully encoded form and decoding it once avoids decoding twice: "p%2540" becomes
    // "p%40", not "p@". userInfo also keeps a colon and what follows, so a trojan password such as
    // "a:b" stays whole.
    parts.user = QUrl::fromPercentEncoding(url.userInfo(QUrl::FullyEncoded).toUtf8());
    // Both parts are required, as the user part is the vless id or the trojan password.
    if (parts.host.isEmpty() || parts.user.isEmpty()) {
        return std::nullopt;
    }
    parts.port = url.port(443);
    // Port 0 reaches no server; treat it like the other unusable links.
    if (parts.port <= 0) {
        return std::nullopt;
    }
    parts.params = queryParams(url);
    parts.name = hash < 0 ? QString() : _name(link.mid(hash + 1));
    return parts;
}

Json vnextServer(const QString& address, qint64 port, Json user) {
    Json server = object(4);
    server["address"] = text(address);
    server["port"] = port;
    server["users"] = Json::array({std::move(user)});
    return Json{{"vnext", Json::array({std::move(server)})}};
}

// The object has room for four keys: the three set here and the streamSettings that outboundOf
// adds for all but shadowsocks.
Json proxyOutbound(const char* protocol, Json settings) {
    Json outbound = object(4);
    outbound["tag"] = "proxy";
    outbound["protocol"] = protocol;
    outbound["settings"] = std::move(settings);
    return outbound;
}

// What a link says, read once: its outbound and the parser's summary are both made from it.
struct LinkRead {
    // Not owned: it must point to a string literal, as it does in each reader, because the
    // LinkRead outlives the function that fills it.
    const char* protocol = "";
    QString host;
    qint64 port = 0;
    // The stream's parameters (none for shadowsocks, whose outbound has no stream settings);
    // vless also keeps its user's here.
    bool stream = true;
    LinkParams params;
    QString name;
    // vless and vmess: the user id; trojan: the password; shadowsocks: the method.
    QString user;
    // shadowsocks: the password; vmess: the user's security.
    QString secret;
    qint64 alterId = 0;
};

std::optional<LinkRead> _vless(const QString& link) {
    auto uri = readUri(link);
    if (!uri) {
        return std::nullopt;
    }
    LinkRead read;
    read.protocol = "vless";
    read.host = std::move(uri->host);
    read.port = uri->port;
    read.params = std::move(uri->params);
    read.name = std::move(uri->name);
    read.user = std::move(uri->user);
    return read;
}

std::optional<LinkRead> _trojan(const QString& link) {
    auto uri = readUri(link);
    if (!uri) {
        return std::nullopt;
    }
    LinkRead read;
    read.protocol = "trojan";
    read.host = std::move(uri->host);
    read.port = uri->port;
    read.params = std::move(uri->params);
    // A trojan link that does not mention security means tls, while an explicit "security=none" is
    // kept. Setting it in the reader, not in _stream, lets linkSummary report the same value.
    if (!read.params.contains("security")) {
        read.params.insert("security", "tls");
    }
    read.name = std::move(uri->name);
    read.user = std::move(uri->user);
    return read;
}

std::optional<LinkRead> _vmess(const QString& rest) {
    const qsizetype hash = rest.indexOf(u'#');
    // A fragment is cut off because it would spoil the base64, and it is not used: the name of a
    // vmess link comes from its "ps" field.
    const auto decoded = _b64(hash < 0 ? rest : rest.left(hash));
    if (!decoded) {
        return std::nullopt;
    }
    const Json json = Json::parse(decoded->toStdString(), nullptr, false);
    // Text that is no JSON is discarded without an exception, and valid JSON that is not an
    // object, such as a number or an array, is refused too.
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }

    const QString add = jsonTextOf(json, "add").value_or(QString());
    // A missing, non-numeric or oversized port becomes 0, which the check below treats as an
    // unusable link.
    const qint64 port = parseInteger(jsonTextOf(json, "port").value_or(QString())).value_or(0);
    if (add.isEmpty() || port <= 0) {
        return std::nullopt;
    }

    LinkRead read;
    read.protocol = "vmess";
    read.host = add;
    read.port = port;
    LinkParams& params = read.params;
    const QString net = jsonTextOf(json, "net").value_or(QStringLiteral("tcp"));
    // From here the JSON fields take the query names that _stream reads: "net" becomes type and
    // "tls" becomes security.
    params.insert("type", net);
    const QString tls = jsonTextOf(json, "tls").value_or(QString());
    params.insert("security", tls.isEmpty() ? QStringLiteral("none") : tls);
    for (const char* key : {"sni", "fp", "alpn", "path", "host"}) {
        const QString value = jsonTextOf(json, key).value_or(QString());
        // Empty fields are not stored, so contains("path") below is true only for a real path.
        if (!value.isEmpty()) {
            params.insert(key, value);
        }
    }
    // In this JSON "type" is the header type, not the network, so it must not be stored under
    // type, where it would replace the value of "net".
    const QString headerType = jsonTextOf(json, "type").value_or(QString());
    if (!headerType.isEmpty() && headerType != u"none") {
        params.insert("headerType", headerType);
    }
    if (net == u"grpc" && params.contains("path")) {
        params.insert("serviceName", params.value("path"));
    }

    read.user = jsonTextOf(json, "id").value_or(QString());
    read.alterId = parseInteger(jsonTextOf(json, "aid").value_or(QString())).value_or(0);
    // The default applies only when the field is absent.
    read.secret = jsonTextOf(json, "scy").value_or(QStringLiteral("auto"));
    read.name = jsonTextOf(json, "ps").value_or(QString()).trimmed();
    return read;
}

std::optional<LinkRead> _shadowsocks(const QString& rest) {
    QString body = rest;
    QString name;
    // The name is taken before the query is cut. In the other order a "?" inside the name would be
    // taken for the start of a query and the rest of the name lost.
    if (const qsizetype hash = body.indexOf(u'#'); hash >= 0) {
        name = _name(body.mid(hash + 1));
        body.truncate(hash);
    }
    // Plugin and other parameters are not used.
    if (const qsizetype query = body.indexOf(u'?'); query >= 0) {
        body.truncate(query);
    }

    QString userPart;
    QString serverPart;
    // The last "@" separates, so a plain password may hold one: "method:p@ss@host:8388" gives the
    // user part "method:p@ss".
    if (const qsizetype at = body.lastIndexOf(u'@'); at >= 0) {
        userPart = body.left(at);
        serverPart = body.mid(at + 1);
        // A user part is base64 or, for the 2022 methods, "method:key" percent-encoded; base64
        // keys hold "+", "/" and "=", which arrive escaped. One that does not decode stays.
        const QString unescaped = percentDecoded(userPart).value_or(userPart);
        // The test looks at the text before unescaping. A literal colon means plain "method:key";
        // without one, base64 is tried first, and then an escaped colon, as in "method%3Akey". A
        // user part that is none of these is refused.
        if (!userPart.contains(u':')) {
            if (const auto decoded = _b64(unescaped)) {
                userPart = *decoded;
            } else if (unescaped.contains(u':')) {
                userPart = unescaped;
            } else {
                return std::nullopt;
            }
        } else {
            userPart = unescaped;
        }
    } else {
        // With no "@" outside, the whole body must be base64 of "method:password@host:port", which
        // is then split at its last "@" in the same way.
        const auto decoded = _b64(body);
        if (!decoded) {
            return std::nullopt;
        }
        const qsizetype innerAt = decoded->lastIndexOf(u'@');
        if (innerAt < 0) {
            return std::nullopt;
        }
        userPart = decoded->left(innerAt);
        serverPart = decoded->mid(innerAt + 1);
    }

    // The first colon ends the method, so the password may contain more of them. An empty method
    // is refused, an empty password is not.
    const qsizetype colon = userPart.indexOf(u':');
    if (colon <= 0) {
        return std::nullopt;
    }
    // The last colon precedes the port because an IPv6 host has colons of its own: "[::1]:8388"
    // splits into "[::1]" and "8388", and the brackets are removed from the host below.
    const qsizetype portColon = serverPart.lastIndexOf(u':');
    if (portColon <= 0) {
        return std::nullopt;
    }
    QString host = serverPart.left(portColon);
    host.remove(u'[').remove(u']');
    QString portText = serverPart.mid(portColon + 1);
    // A link may have a slash between port and query, as in "host:8388/?plugin=x", which would
    // otherwise make the number unreadable.
    portText.remove(u'/');
    const qint64 port = parseInteger(portText).value_or(0);
    // An address made only of brackets is no server either.
    if (host.isEmpty() || port <= 0) {
        return std::nullopt;
    }

    LinkRead read;
    read.protocol = "shadowsocks";
    // Tells linkSummary not to report a network or security, matching outboundOf, which adds no
    // stream settings for this protocol.
    read.stream = false;
    read.host = std::move(host);
    read.port = port;
    read.name = std::move(name);
    read.user = userPart.left(colon);
    read.secret = userPart.mid(colon + 1);
    return read;
}

std::optional<LinkRead> readLink(const QString& link) {
    const QString trimmed = link.trimmed();
    const qsizetype sep = trimmed.indexOf(QStringLiteral("://"));
    if (sep < 1) {
        return std::nullopt;
    }
    const QString scheme = trimmed.left(sep).toLower();
    if (scheme == u"vless") {
        // vless and trojan readers get the whole link, since QUrl needs the scheme to find the
        // host. The vmess and ss readers get only what follows "://".
        return _vless(trimmed);
    }
    if (scheme == u"vmess") {
        return _vmess(trimmed.mid(sep + 3));
    }
    if (scheme == u"trojan") {
        return _trojan(trimmed);
    }
    if (scheme == u"ss") {
        return _shadowsocks(trimmed.mid(sep + 3));
    }
    return std::nullopt;
}

Json outboundOf(const LinkRead& read) {
    // A view makes the comparisons below go by content; comparing the bare pointers would depend
    // on where the literals are stored.
    const std::string_view protocol(read.protocol);
    if (protocol == "vless") {
        Json user = object(3);
        user["id"] = text(read.user);
        const QString encryption = param(read.params, "encryption");
        user["encryption"] = text(encryption.isEmpty() ? QStringLiteral("none") : encryption);
        if (const QString flow = param(read.params, "flow"); !flow.isEmpty()) {
            user["flow"] = text(flow);
        }
        Json outbound = proxyOutbound("vless", vnextServer(read.host, read.port, std::move(user)));
        // The server's host goes along as the tls server name for links that give none.
        outbound["streamSettings"] = _stream(read.params, read.host);
        return outbound;
    }
    if (protocol == "trojan") {
        Json server = object(3);
        server["address"] = text(read.host);
        server["port"] = read.port;
        server["password"] = text(read.user);
        Json outbound = proxyOutbound("trojan", Json{{"servers", Json::array({std::move(server)})}});
        outbound["streamSettings"] = _stream(read.params, read.host);
        return outbound;
    }
    if (protocol == "vmess") {
        Json user = object(3);
        user["id"] = text(read.user);
        user["alterId"] = read.alterId;
        user["security"] = text(read.secret);
        Json outbound = proxyOutbound("vmess", vnextServer(read.host, read.port, std::move(user)));
        outbound["streamSettings"] = _stream(read.params, read.host);
        return outbound;
    }
    // Whatever matched no branch above is built as shadowsocks, so a new protocol needs its own
    // branch before this point.
    Json server = object(4);
    server["address"] = text(read.host);
    server["port"] = read.port;
    server["method"] = text(read.user);
    server["password"] = text(read.secret);
    return proxyOutbound("shadowsocks", Json{{"servers", Json::array({std::move(server)})}});
}

// Everything of a link's configuration except its name and proxy outbound; built once, as
// subscriptions carry thousands of links.
Json configTemplate() {
    Json socks = Json::object();
    socks["tag"] = "socks";
    socks["protocol"] = "socks";
    socks["listen"] = "127.0.0.1";
    socks["port"] = 10808;
    socks["settings"] = Json{{"udp", true}};
    Json http = Json::object();
    http["tag"] = "http";
    http["protocol"] = "http";
    http["listen"] = "127.0.0.1";
    http["port"] = 10809;

    Json direct = Json::object();
    direct["tag"] = "direct";
    direct["protocol"] = "freedom";
    Json block = Json::object();
    block["tag"] = "block";
    block["protocol"] = "blackhole";

    Json privateRule = Json::object();
    privateRule["type"] = "field";
    privateRule["ip"] = Json::array({"geoip:private"});
    privateRule["outboundTag"] = "direct";
    Json routing = Json::object();
    routing["domainStrategy"] = "AsIs";
    routing["rules"] = Json::array({std::move(privateRule)});

    Json config = Json::object();
    config["remarks"] = "";
    config["log"] = Json{{"loglevel", "warning"}};
    config["inbounds"] = Json::array({std::move(socks), std::move(http)});
    // The null holds index 0 for the proxy outbound, which configOfLink writes there. Changing
    // this order means changing that index too.
    config["outbounds"] = Json::array({nullptr, std::move(direct), std::move(block)});
    config["routing"] = std::move(routing);
    return config;
}

} // namespace

Json linkRemarks(const QString& name) {
    return text(name.isEmpty() ? QStringLiteral("Сервер") : name);
}

Json configOfLink(LinkOutbound link) {
    // Built on the first call; the language makes that initialization thread-safe. Each call then
    // fills in its own copy, so the shared shape is never modified.
    static const Json shape = configTemplate();
    Json config = shape;
    config["remarks"] = linkRemarks(link.name);
    config["outbounds"][0] = std::move(link.outbound);
    return config;
}

std::optional<Json> linkToConfig(const QString& link) {
    auto outbound = linkToOutbound(link);
    if (!outbound) {
        return std::nullopt;
    }
    return configOfLink(std::move(*outbound));
}

std::optional<LinkOutbound> linkToOutbound(const QString& link) {
    try {
        auto read = readLink(link);
        if (!read) {
            return std::nullopt;
        }
        // Braces evaluate from left to right, so the outbound is built before the name is moved
        // out.
        return LinkOutbound{outboundOf(*read), std::move(read->name)};
    } catch (const std::exception&) {
        // Outside input must never escape as an exception; an unreadable link is skipped.
        return std::nullopt;
    }
}

std::optional<LinkSummary> linkSummary(const QString& link) {
    try {
        auto read = readLink(link);
        if (!read) {
            return std::nullopt;
        }
        LinkSummary summary;
        summary.name = std::move(read->name);
        summary.protocol = QLatin1StringView(read->protocol);
        summary.host = std::move(read->host);
        summary.port = read->port;
        if (read->stream) {
            // These are the helpers _stream uses, so the summary carries the lowercased and folded
            // names that the built configuration will have.
            summary.network = streamNetwork(read->params);
            summary.security = streamSecurity(read->params);
            // Set from the presence of extra text alone. The text is not parsed here, which keeps
            // the summary cheap.
            summary.nested = summary.network == u"xhttp" && !param(read->params, "extra").isEmpty();
        }
        return summary;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace torrelin
