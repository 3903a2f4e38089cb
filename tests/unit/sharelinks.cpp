/*
 * Checks how one share link (vless, trojan, vmess or ss) becomes a complete Xray config, and which
 * links give none. The add...Rows() helpers fill the table of outbound(), pairing a link with the
 * outbound it must give; the test compares the first outbound as text, so a missing, extra or
 * reordered key fails. wholeConfig() covers the parts around that outbound, remarks() the display
 * name, and rejected() the links for which linkToConfig() must return nothing. Expected JSON
 * passes through canonical() first, so its layout in the source does not matter.
 */
#include "core/subscription/sharelinks.h"

#include "support/testmain.h"

namespace torrelin {

namespace {

// The defaults give the standard alphabet with padding; a row passes other options to imitate
// clients that write url-safe or unpadded base64.
QString vmessLink(const char* json, QByteArray::Base64Options options = QByteArray::Base64Encoding) {
    return QStringLiteral("vmess://") + QString::fromLatin1(QByteArray(json).toBase64(options));
}

QString b64(const char* text, QByteArray::Base64Options options = QByteArray::Base64Encoding) {
    return QString::fromLatin1(QByteArray(text).toBase64(options));
}

// dump() without an indent writes a single line with no spaces between tokens, so both sides of a
// comparison have the same layout.
QString dump(const Json& value) {
    return QString::fromStdString(value.dump());
}

// The expected JSON re-serialised so that the comparison is exact, key order included.
QString canonical(const char* json) {
    return dump(Json::parse(json));
}

// The rows of `outbound` by kind, each a link and the outbound it gives.

// vless: defaults, flow, addresses.
void addVlessRows() {
    // Shared by two rows: leaving a parameter out and giving it empty must lead to the same
    // outbound.
    const char* plainVless =
        R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"v.example.com",
        "port":443,"users":[{"id":"uuid-1","encryption":"none"}]}]},
        "streamSettings":{"network":"tcp","security":"none"}})";
    QTest::newRow("vless defaults: port 443, encryption none")
        << "vless://uuid-1@v.example.com" << canonical(plainVless);
    QTest::newRow("vless empty flow has no flow key")
        << "vless://uuid-1@v.example.com?flow=&encryption=" << canonical(plainVless);
    // The scheme is matched without regard to case, and the flow lands inside the user entry, not
    // in streamSettings.
    QTest::newRow("vless flow, port, upper-case scheme")
        << "VLESS://uuid-1@v.example.com:8443?flow=xtls-rprx-vision&encryption=none"
        << canonical(R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"v.example.com",
            "port":8443,"users":[{"id":"uuid-1","encryption":"none","flow":"xtls-rprx-vision"}]}]},
            "streamSettings":{"network":"tcp","security":"none"}})");
    // The brackets only separate the address from the port and are dropped, %2D in the id is
    // decoded to a hyphen, and type=TCP comes out in lower case.
    QTest::newRow("vless bracketed IPv6, percent-encoded id")
        << "vless://a%2Db@[2001:db8::1]:9000?type=TCP"
        << canonical(R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"2001:db8::1",
            "port":9000,"users":[{"id":"a-b","encryption":"none"}]}]},
            "streamSettings":{"network":"tcp","security":"none"}})");

    // The host is converted to its xn-- form, while the unescaped blank in the path survives as it
    // is.
    QTest::newRow("vless unicode host in ASCII form")
        << "vless://u@Пример.РФ?type=ws&path=/a b"
        << canonical(
               R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"xn--e1afmkfd.xn--p1ai",
            "port":443,"users":[{"id":"u","encryption":"none"}]}]},
            "streamSettings":{"network":"ws","security":"none","wsSettings":{"path":"/a b"}}})");
}

// reality and tls, on vless and trojan.
void addSecurityRows() {
    // The security value is lower-cased too. The fingerprint is filled in with chrome only when
    // the link has no fp; the next row keeps its firefox.
    QTest::newRow("reality without fp gets chrome")
        << "vless://u@r.example.com:443?security=REALITY&sni=cdn.example.org&pbk=KEY&sid=ab12&spx=%2Fx"
        << canonical(R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"r.example.com",
            "port":443,"users":[{"id":"u","encryption":"none"}]}]},
            "streamSettings":{"network":"tcp","security":"reality","realitySettings":{"serverName":"cdn.example.org",
            "fingerprint":"chrome","publicKey":"KEY","shortId":"ab12","spiderX":"/x"}}})");
    // A missing sni, pbk or sid still gives its key with an empty string, but a missing spx gives
    // no spiderX key. Unlike tls below, the server host is not put in for the sni.
    QTest::newRow("reality without sni never uses the server host")
        << "vless://u@r.example.com?security=reality&fp=firefox"
        << canonical(R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"r.example.com",
            "port":443,"users":[{"id":"u","encryption":"none"}]}]},
            "streamSettings":{"network":"tcp","security":"reality","realitySettings":{"serverName":"",
            "fingerprint":"firefox","publicKey":"","shortId":""}}})");

    // The alpn list is split at commas, its items are decoded and empty ones dropped:
    // "h2,,http%2F1.1" gives two entries. Without fp there is no fingerprint key, as chrome is a
    // default of reality only.
    QTest::newRow("tls without sni uses the server host")
        << "vless://u@t.example.com?security=tls&alpn=h2,,http%2F1.1&allowInsecure=1"
        << canonical(R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"t.example.com",
            "port":443,"users":[{"id":"u","encryption":"none"}]}]},
            "streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"t.example.com",
            "alpn":["h2","http/1.1"],"allowInsecure":true}}})");
    // Trojan links may say peer for sni and insecure for allowInsecure. The password is
    // percent-decoded, so p%40ss becomes p@ss.
    QTest::newRow("trojan defaults to tls; peer stands in for sni")
        << "trojan://p%40ss@t.example.com:8443?peer=front.example.com&fp=chrome&insecure=1"
        << canonical(R"({"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"t.example.com",
            "port":8443,"password":"p@ss"}]},"streamSettings":{"network":"tcp","security":"tls",
            "tlsSettings":{"serverName":"front.example.com","fingerprint":"chrome","allowInsecure":true}}})");
    // The tls default applies only when security is missing. An explicit none wins, and no
    // tlsSettings are written.
    QTest::newRow("trojan with security none stays none")
        << "trojan://pw@t.example.com?security=none&allowInsecure=0"
        << canonical(R"({"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"t.example.com",
            "port":443,"password":"pw"}]},"streamSettings":{"network":"tcp","security":"none"}})");
}

// The transports and their settings.
void addTransportRows() {
    // In the query a plus means a blank, so %2Fa+b becomes "/a b". For ws the host goes into a
    // Host header, not into a key of its own.
    QTest::newRow("ws with host header, plus read as a blank")
        << "vless://u@w.example.com?type=ws&path=%2Fa+b&host=cdn.example.com"
        << canonical(R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"w.example.com",
            "port":443,"users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"ws",
            "security":"none","wsSettings":{"path":"/a b","headers":{"Host":"cdn.example.com"}}}})");
    QTest::newRow("ws defaults path to root")
        << "vless://u@w.example.com?type=ws"
        << canonical(R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"w.example.com",
            "port":443,"users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"ws",
            "security":"none","wsSettings":{"path":"/"}}})");
    // The path stands in for a missing serviceName and is taken as written, without a slash in
    // front. Only mode=multi of the two modes tried here sets multiMode.
    QTest::newRow("grpc takes serviceName from path")
        << "vless://u@g.example.com?type=grpc&path=svc&mode=multi"
        << canonical(R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"g.example.com",
            "port":443,"users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"grpc",
            "security":"none","grpcSettings":{"serviceName":"svc","multiMode":true}}})");
    QTest::newRow("grpc prefers serviceName, gun mode is single")
        << "vless://u@g.example.com?type=grpc&path=p&serviceName=named&mode=gun"
        << canonical(R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"g.example.com",
            "port":443,"users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"grpc",
            "security":"none","grpcSettings":{"serviceName":"named","multiMode":false}}})");
    // Both the network name and the settings key change to xhttp, and the host is a plain string
    // here, unlike the ws header.
    QTest::newRow("http becomes xhttp")
        << "vless://u@x.example.com?type=http&path=%2Fx&host=h.example.com"
        << canonical(R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"x.example.com",
            "port":443,"users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"xhttp",
            "security":"none","xhttpSettings":{"path":"/x","host":"h.example.com"}}})");
    // The extra parameter is JSON inside a percent-encoded value: it is decoded, parsed and nested
    // as an object, not kept as a string.
    QTest::newRow("splithttp becomes xhttp, extra decoded")
        << "vless://"
           "u@x.example.com?type=splithttp&mode=packet-up&extra=%7B%22xPaddingBytes%22%3A%22100-1000%22%7D"
        << canonical(R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"x.example.com",
            "port":443,"users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"xhttp",
            "security":"none","xhttpSettings":{"path":"/","mode":"packet-up",
            "extra":{"xPaddingBytes":"100-1000"}}}})");
    // An optional part that does not parse costs only its own key; the server stays usable and the
    // link is not refused.
    QTest::newRow("bad extra is left out")
        << "vless://u@x.example.com?type=xhttp&extra=%7Bnot-json"
        << canonical(R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"x.example.com",
            "port":443,"users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"xhttp",
            "security":"none","xhttpSettings":{"path":"/"}}})");
    QTest::newRow("httpupgrade")
        << "vless://u@x.example.com?type=httpupgrade&host=h.example.com"
        << canonical(R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"x.example.com",
            "port":443,"users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"httpupgrade",
            "security":"none","httpupgradeSettings":{"path":"/","host":"h.example.com"}}})");
    // With no type given the network is tcp, and headerType=http adds the request header. Its path
    // is an array, and without a host the headers object is still written, but empty.
    QTest::newRow("tcp http header without host")
        << "vless://u@x.example.com?headerType=http&path=%2Fp"
        << canonical(R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"x.example.com",
            "port":443,"users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"tcp",
            "security":"none","tcpSettings":{"header":{"type":"http","request":{"path":["/p"],"headers":{}}}}}})");
    // The path has no place in a kcp outbound and is dropped, yet the tls settings are still
    // built, since security does not depend on the transport.
    QTest::newRow("kcp gets network and security only")
        << "vless://u@x.example.com?type=kcp&path=%2Fignored&security=tls&sni=s.example.com"
        << canonical(R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"x.example.com",
            "port":443,"users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"kcp",
            "security":"tls","tlsSettings":{"serverName":"s.example.com"}}})");
}

// vmess: the base64 JSON form with its loose field types.
void addVmessRows() {
    // Port and aid arrive as text and must come out as numbers: "8443" gives 8443 and "0" gives 0.
    // A missing scy becomes auto.
    QTest::newRow("vmess grpc path as serviceName, aid text, scy missing")
        << vmessLink(R"({"add":"m.example.com","port":"8443","id":"vm-id","aid":"0","net":"grpc",
            "path":"grpcsvc","tls":"tls","sni":"s.example.com","type":"none"})")
        << canonical(R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"m.example.com",
            "port":8443,"users":[{"id":"vm-id","alterId":0,"security":"auto"}]}]},"streamSettings":{
            "network":"grpc","security":"tls","tlsSettings":{"serverName":"s.example.com"},
            "grpcSettings":{"serviceName":"grpcsvc","multiMode":false}}})");
    // An aid that is not a number falls back to 0 and does not sink the link, whereas a bad port
    // does (see rejected_data()). The host is wrapped in an array here, as the tcp header wants
    // it.
    QTest::newRow("vmess numeric port and aid, bad aid text, url-safe base64")
        << vmessLink(R"({"add":"m.example.com","port":443,"id":"i","aid":"x7","scy":"aes-128-gcm",
            "net":"tcp","type":"http","host":"h.example.com","path":"/q?>"})",
                     QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        << canonical(R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"m.example.com",
            "port":443,"users":[{"id":"i","alterId":0,"security":"aes-128-gcm"}]}]},"streamSettings":{
            "network":"tcp","security":"none","tcpSettings":{"header":{"type":"http","request":{
            "path":["/q?>"],"headers":{"Host":["h.example.com"]}}}}}})");
    // The opposite type mix: the numeric id 7 becomes the text "7", and the aid 64 is taken as a
    // number. An empty net is passed on empty and is not turned into tcp.
    QTest::newRow("vmess numeric aid, empty net gives empty network")
        << vmessLink(R"({"add":"m.example.com","port":"80","id":7,"aid":64,"net":"","tls":""})")
        << canonical(R"({"tag":"proxy","protocol":"vmess","settings":{"vnext":[{"address":"m.example.com",
            "port":80,"users":[{"id":"7","alterId":64,"security":"auto"}]}]},"streamSettings":{
            "network":"","security":"none"}})");
}

// ss: SIP002, the older whole-base64 form, 2022 keys.
void addShadowsocksRows() {
    // Four spellings of one server have to meet in this outbound. The password holds a colon on
    // purpose: only the first colon splits, giving aes-256-gcm and pa:ss. Shadowsocks gets no
    // streamSettings.
    const char* ssOutbound = R"({"tag":"proxy","protocol":"shadowsocks","settings":{"servers":[{
        "address":"s.example.com","port":8388,"method":"aes-256-gcm","password":"pa:ss"}]}})";
    QTest::newRow("ss SIP002, base64 user part")
        << "ss://" +
               b64("aes-256-gcm:pa:ss", QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
               "@s.example.com:8388#n"
        << canonical(ssOutbound);
    // These 17 bytes encode with one padding sign, sent here as %3D, so the percent escapes have
    // to be undone before the base64.
    QTest::newRow("ss SIP002, percent-encoded base64 user part")
        << "ss://" + QString(b64("aes-256-gcm:pa:ss")).replace("=", "%3D") + "@s.example.com:8388"
        << canonical(ssOutbound);
    // Method, password, host and port are all inside the base64; only the name after # stays
    // outside and must be cut off before decoding.
    QTest::newRow("ss older whole-base64 form")
        << "ss://" + b64("aes-256-gcm:pa:ss@s.example.com:8388") + "#n" << canonical(ssOutbound);
    // A user part with a colon is read as plain text. The slash and the plugin query are cut, so
    // they neither spoil the port nor reach the outbound.
    QTest::newRow("ss plain user part, plugin query cut")
        << "ss://aes-256-gcm:pa:ss@s.example.com:8388/?plugin=obfs-local%3Bobfs%3Dhttp#n"
        << canonical(ssOutbound);
    // A 2022 password is itself base64 text. It has to reach the outbound undecoded, with its
    // plus, slash and padding intact.
    const char* ss2022Outbound = R"({"tag":"proxy","protocol":"shadowsocks","settings":{"servers":[{
        "address":"s.example.com","port":8388,"method":"2022-blake3-aes-128-gcm",
        "password":"Zm6w+VqWk/gCR1=="}]}})";
    QTest::newRow("ss 2022, percent-encoded key")
        << "ss://2022-blake3-aes-128-gcm:Zm9v%2BYmFy%2FcXV4%3D%3D@s.example.com:8388#n"
        << canonical(ss2022Outbound);
    // Here the colon is escaped as well, so the method can be split off only after
    // percent-decoding.
    QTest::newRow("ss 2022, whole user part percent-encoded")
        << "ss://2022-blake3-aes-128-gcm%3AZm9v%2BYmFy%2FcXV4%3D%3D@s.example.com:8388"
        << canonical(ss2022Outbound);
    // The broken escape is harmless because the plain colon already marks off the method; compare
    // "ss bad percent escape" in rejected_data(), where there is no colon.
    QTest::newRow("ss 2022, key that does not decode stays as it is")
        << "ss://2022-blake3-aes-128-gcm:a%zz@s.example.com:8388"
        << canonical(R"({"tag":"proxy","protocol":"shadowsocks","settings":{"servers":[{
            "address":"s.example.com","port":8388,"method":"2022-blake3-aes-128-gcm","password":"a%zz"}]}})");
    QTest::newRow("ss bracketed IPv6")
        << "ss://" + b64("chacha20-ietf-poly1305:pw") + "@[2001:db8::2]:443"
        << canonical(R"({"tag":"proxy","protocol":"shadowsocks","settings":{"servers":[{
            "address":"2001:db8::2","port":443,"method":"chacha20-ietf-poly1305","password":"pw"}]}})");
}

} // namespace

// Qt Test pairs the slots by name: the one ending in _data fills a table, then its partner runs
// once for each row.
class ShareLinksTest : public QObject {
    Q_OBJECT

private slots:
    void outbound_data();
    void outbound();
    void wholeConfig();
    void remarks_data();
    void remarks();
    void rejected_data();
    void rejected();
};

// The columns have to exist before the helpers run, because newRow() fills the columns declared so
// far, in this order.
void ShareLinksTest::outbound_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");
    addVlessRows();
    addSecurityRows();
    addTransportRows();
    addVmessRows();
    addShadowsocksRows();
}

// QVERIFY leaves the function on failure, so the result is not dereferenced when the link gave no
// config.
void ShareLinksTest::outbound() {
    QFETCH(QString, link);
    QFETCH(QString, expected);
    const auto config = linkToConfig(link);
    QVERIFY(config);
    QCOMPARE(dump(config->at("outbounds").at(0)), expected);
}

void ShareLinksTest::wholeConfig() {
    // Blanks around the link are trimmed, and the name is decoded from percent-encoded UTF-8.
    const auto config = linkToConfig(
        "  trojan://pw@t.example.com:443#%D0%A4%D0%B8%D0%BD%D0%BB%D1%8F%D0%BD%D0%B4%D0%B8%D1%8F  ");
    QVERIFY(config);
    // Both inbounds listen on the local machine only, socks on 10808 and http on 10809. The proxy
    // outbound stands first, which makes it Xray's default route; the single rule sends private
    // addresses directly.
    const QString expected = canonical(R"({"remarks":"Финляндия","log":{"loglevel":"warning"},
        "inbounds":[{"tag":"socks","protocol":"socks","listen":"127.0.0.1","port":10808,"settings":{"udp":true}},
                    {"tag":"http","protocol":"http","listen":"127.0.0.1","port":10809}],
        "outbounds":[{"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"t.example.com","port":443,
                      "password":"pw"}]},"streamSettings":{"network":"tcp","security":"tls",
                      "tlsSettings":{"serverName":"t.example.com"}}},
                     {"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"}],
        "routing":{"domainStrategy":"AsIs","rules":[{"type":"field","ip":["geoip:private"],"outboundTag":"direct"}]}})");
    QCOMPARE(dump(*config), expected);
}

void ShareLinksTest::remarks_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("remarks");
    QTest::newRow("no name") << "vless://u@h.example.com"
                             << "Сервер";
    // Decoding comes before trimming: %20%20 turns into two blanks, then into nothing, and the
    // default name takes over.
    QTest::newRow("blank name") << "vless://u@h.example.com#%20%20"
                                << "Сервер";
    QTest::newRow("raw text name trimmed") << "vless://u@h.example.com# Германия 1 "
                                           << "Германия 1";
    // A name with an invalid escape is kept in full instead of being half decoded, but it is still
    // trimmed.
    QTest::newRow("broken escape kept as written") << "trojan://p@h.example.com#50%zz "
                                                   << "50%zz";
    // The link is split at the first #; later ones belong to the name.
    QTest::newRow("name keeps later #") << "trojan://p@h.example.com#a#b"
                                        << "a#b";
    // For vmess the name comes from ps inside the JSON, not from what follows #. There is no id
    // here, and the link is still accepted.
    QTest::newRow("vmess ps trimmed, fragment ignored")
        << vmessLink(R"({"add":"h.example.com","port":1,"ps":"  Нидерланды "})") + "#other"
        << "Нидерланды";
    // The escapes form four-byte UTF-8 characters, which must come through the conversion whole.
    QTest::newRow("ss name") << "ss://aes-128-gcm:p@h.example.com:1#%F0%9F%87%A9%F0%9F%87%AA%20DE"
                             << "🇩🇪 DE";
}

void ShareLinksTest::remarks() {
    QFETCH(QString, link);
    QFETCH(QString, remarks);
    const auto config = linkToConfig(link);
    QVERIFY(config);
    QCOMPARE(QString::fromStdString(config->at("remarks").get<std::string>()), remarks);
}

// Each link here must give no config at all, rather than one with a guessed server.
void ShareLinksTest::rejected_data() {
    QTest::addColumn<QString>("link");
    QTest::newRow("empty") << "";
    QTest::newRow("no scheme") << "://u@h.example.com";
    // This link and the next are well formed; they are refused for their scheme.
    QTest::newRow("hysteria2") << "hysteria2://pw@h.example.com:443";
    QTest::newRow("tuic") << "tuic://u:p@h.example.com:443";
    QTest::newRow("plain text") << "Срок подписки истёк";
    QTest::newRow("vless without user") << "vless://h.example.com:443";
    QTest::newRow("vless without host") << "vless://u@:443";
    // Ports run from 1 to 65535, so 99999 and the 0 below are refused and not replaced by the
    // default 443.
    QTest::newRow("vless bad port") << "vless://u@h.example.com:99999";
    QTest::newRow("vless port 0") << "vless://u@h.example.com:0";
    QTest::newRow("trojan without password") << "trojan://@h.example.com";
    QTest::newRow("vmess not base64") << "vmess://!!!";
    QTest::newRow("vmess not json") << vmessLink("not json");
    // The object inside has an address and a port, but the top level must be an object itself.
    QTest::newRow("vmess json array") << vmessLink(R"([{"add":"h","port":1}])");
    QTest::newRow("vmess empty add") << vmessLink(R"({"add":"","port":443})");
    QTest::newRow("vmess port 0") << vmessLink(R"({"add":"h.example.com","port":"0"})");
    // The whole text must be a number: "80a" is not read as 80.
    QTest::newRow("vmess port not a number") << vmessLink(R"({"add":"h.example.com","port":"80a"})");
    QTest::newRow("ss no colon after decoding") << "ss://" + b64("methodonly") + "@h.example.com:1";
    QTest::newRow("ss empty method") << "ss://:pw@h.example.com:1";
    // Unlike vless and trojan, ss has no default port, so leaving it out is an error.
    QTest::newRow("ss no port") << "ss://m:p@h.example.com";
    QTest::newRow("ss port 0") << "ss://m:p@h.example.com:0";
    QTest::newRow("ss empty host") << "ss://m:p@:1";
    // The base64 decodes to a method and a password, but without @ there is no server to connect
    // to.
    QTest::newRow("ss older form without @") << "ss://" + b64("aes-128-gcm:pw");
    // With no colon the user part would have to be base64, and the broken escape rules that out as
    // well.
    QTest::newRow("ss bad percent escape") << "ss://YWVz%zz@h.example.com:1";
}

void ShareLinksTest::rejected() {
    QFETCH(QString, link);
    QVERIFY(!linkToConfig(link));
}

} // namespace torrelin

// The macro stands outside the namespace, hence the qualified class name.
TORRELIN_TEST_MAIN(torrelin::ShareLinksTest)
#include "sharelinks.moc"
