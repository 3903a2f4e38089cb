/*
 * Checks how a subscription's JSON configs become Profile objects: kind, country, endpoints and
 * display texts. Small builders at the top assemble configs in the shape the parser reads, and the
 * tables carry them as JSON text that the test bodies parse again. Most slots exercise one
 * function on one config. The exit host tests work on whole lists, because there the kind of one
 * profile depends on the hosts used by the others.
 */
#include "core/subscription/profile.h"

#include "support/testmain.h"

using namespace torrelin;

namespace {

// Builds an outbound whose server sits under settings.vnext. The defaults give a plain tcp/tls
// proxy, so a row names only what it wants to differ.
Json outbound(const char* tag, const char* protocol, const char* host, int port, const char* network = "tcp",
              const char* security = "tls") {
    // A brace list made only of pairs that start with a string becomes a JSON object. Json::array
    // keeps the server list an array even though it holds a single item.
    return Json{{"tag", tag},
                {"protocol", protocol},
                {"settings", {{"vnext", Json::array({{{"address", host}, {"port", port}}})}}},
                {"streamSettings", {{"network", network}, {"security", security}}}};
}

// These two outbounds name no server, so they add no endpoint to a profile.
const Json kDirect = {{"tag", "direct"}, {"protocol", "freedom"}};
const Json kBlock = {{"tag", "block"}, {"protocol", "blackhole"}};

// The routing key is left out when the argument is empty. An object such as {"balancers": []} has
// one key, so it is not empty and is kept.
Json config(const char* remarks, Json outbounds, Json routing = Json::object()) {
    Json c = {{"remarks", remarks}, {"outbounds", std::move(outbounds)}};
    if (!routing.empty()) {
        c["routing"] = std::move(routing);
    }
    return c;
}

// The outbounds have the same shape each time, with one server tagged "proxy", so the kind of such
// a profile is decided by its remarks alone.
Json server(const char* remarks, const char* host = "de1.example.com") {
    return config(remarks, Json::array({outbound("proxy", "vless", host, 443), kDirect, kBlock}));
}

QStringList endpointTexts(const Profile& profile) {
    QStringList out;
    for (const auto& e : profile.endpoints) {
        out.append(e.toString());
    }
    return out;
}

} // namespace

class ProfileTest : public QObject {
    Q_OBJECT

private slots:
    // Several rules can match one config, and the rows pin which wins: notice, then turbo,
    // special, bypass, auto, country and finally other. A country code is expected only for the
    // country kind, even when the name carries a flag.
    void classify_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("country");
        QTest::addColumn<int>("endpoints");

        // Latin-1 is enough for kinds and country codes, which are ASCII. The config itself goes
        // through dump() and stays UTF-8, as its remarks hold Cyrillic and emoji.
        const auto row = [](const char* tag, const Json& c, const char* kind, const char* country,
                            int endpoints) {
            QTest::newRow(tag) << QByteArray::fromStdString(c.dump()) << QString::fromLatin1(kind)
                               << QString::fromLatin1(country) << endpoints;
        };
        row("flag gives country", server("🇩🇪 Frankfurt"), "country", "DE", 1);
        row("no flag gives other", server("Frankfurt"), "other", "", 1);
        // Both outbounds whose tags start with "proxy" count as endpoints, and the flag yields no
        // country because the balancer decides first.
        row("balancer gives auto",
            config("🇪🇺 Europe",
                   Json::array({outbound("proxy-1", "vless", "a.example", 443),
                                outbound("proxy-2", "vless", "b.example", 443), kDirect}),
                   {{"balancers", Json::array({{{"tag", "b"}, {"selector", {"proxy"}}}})}}),
            "auto", "", 2);
        // The balancers key alone is not enough, the list must have an entry.
        row("empty balancer list is no balancer",
            config("🇩🇪 Berlin", Json::array({outbound("proxy", "vless", "a.example", 443)}),
                   {{"balancers", Json::array()}}),
            "country", "DE", 1);
        // The word is matched regardless of case, and it outranks the German flag.
        row("name with авто gives auto", server("🇩🇪 Авто-выбор"), "auto", "", 1);
        row("only direct and block is a notice", config("Подписка истекла", Json::array({kDirect, kBlock})),
            "notice", "", 0);
        // Outbounds of the wrong type are treated like none at all and must not throw.
        row("no outbounds is a notice", Json{{"remarks", "x"}, {"outbounds", "nope"}}, "notice", "", 0);
        // The protocol is compared without regard to case, and the server is read from
        // settings.servers instead of vnext.
        row("hysteria2 is turbo",
            config(
                "🇩🇪 Fast",
                Json::array({{{"tag", "proxy"},
                              {"protocol", "Hysteria2"},
                              {"settings",
                               {{"servers", Json::array({{{"address", "h.example"}, {"port", 443}}})}}}}})),
            "turbo", "", 1);
        // A peer names its host under "endpoint" rather than "address", with the port in a field
        // of its own.
        row("wireguard peer is turbo",
            config(
                "WG",
                Json::array({{{"tag", "proxy"},
                              {"protocol", "wireguard"},
                              {"settings",
                               {{"peers", Json::array({{{"endpoint", "wg.example"}, {"port", 51820}}})}}}}})),
            "turbo", "", 1);
        row("kcp network is turbo",
            config("🇩🇪 K", Json::array({outbound("proxy", "vless", "k.example", 443, "mKCP", "none")})),
            "turbo", "", 1);
        row("турбо in name is turbo", server("🇩🇪 ТУРБО"), "turbo", "", 1);
        row("turbo wins over special", server("YouTube турбо"), "turbo", "", 1);
        // The port is written inside the endpoint text and there is no port field, so no endpoint
        // results. Zero endpoints makes the profile a notice before the wireguard protocol is
        // considered.
        row("notice wins over turbo",
            config("WG", Json::array({{{"tag", "proxy"},
                                       {"protocol", "wireguard"},
                                       {"settings",
                                        {{"peers", Json::array({{{"endpoint", "wg.example:51820"}}})}}}}})),
            "notice", "", 0);
        row("youtube in any case is special", server("🇳🇱 YouTube без рекламы"), "special", "", 1);
        row("tv sign is special", server("📺 Кино"), "special", "", 1);
        row("за границей is special", server("Русские сайты за границей"), "special", "", 1);
        row("россия is special", server("Россия"), "special", "", 1);
        // The flag does not produce the country RU here, the country stays empty.
        row("russian flag is special", server("🇷🇺 Москва"), "special", "", 1);
        // No tag starts with "proxy", which makes the profile special despite its German flag. The
        // server under "main" is still listed as an endpoint.
        row("only non-proxy endpoints is special",
            config("🇩🇪 Main", Json::array({outbound("main", "vless", "m.example", 443), kDirect})), "special",
            "", 1);
        // The rule covering ports 0-65535 catches all remaining traffic, so its target is the
        // default route. It points to ru-exit-1, which outweighs both the flag and the presence of
        // a proxy outbound. Two outbounds name a server, but only one endpoint is expected.
        row("default route to a special exit is special",
            config("🇩🇪 Домой",
                   Json::array({outbound("proxy", "vless", "de.example", 443),
                                outbound("ru-exit-1", "vless", "ru.example", 443), kDirect}),
                   {{"rules",
                     Json::array({{{"type", "field"}, {"ip", {"geoip:private"}}, {"outboundTag", "direct"}},
                                  {{"type", "field"}, {"port", "0-65535"}, {"outboundTag", "ru-exit-1"}}})}}),
            "special", "", 1);
        // A rule limited to some domains may use the special exit. Only the target of the rule for
        // all ports matters, and here that is the proxy.
        row("default route to the proxy is not special",
            config(
                "🇩🇪 Berlin",
                Json::array({outbound("proxy", "vless", "de.example", 443),
                             outbound("ru-exit-1", "vless", "ru.example", 443), kDirect}),
                {{"rules",
                  Json::array({{{"type", "field"}, {"domain", {"geosite:ru"}}, {"outboundTag", "ru-exit-1"}},
                               {{"type", "field"}, {"port", "0-65535"}, {"outboundTag", "proxy"}}})}}),
            "country", "DE", 1);
        row("обход is bypass", server("🇩🇪 Обход блокировок"), "bypass", "", 1);
        row("сложная сеть is bypass", server("Сложная сеть 2"), "bypass", "", 1);
        row("shield first is bypass", server("🛡 Щит"), "bypass", "", 1);
        // The name matches both word lists, so this row fails if the two checks change places.
        row("special wins over bypass", server("Обход Россия"), "special", "", 1);
        row("bypass wins over auto", server("Обход авто"), "bypass", "", 1);
        // A numeric tag must be read as "not a proxy" instead of throwing a type error. The result
        // then matches that of the "main" tag above.
        row("non-string tag is not a proxy",
            config("🇩🇪 X",
                   Json::array({{{"tag", 5},
                                 {"protocol", "vless"},
                                 {"settings",
                                  {{"vnext", Json::array({{{"address", "x.example"}, {"port", 1}}})}}}}})),
            "special", "", 1);
    }

    // A missing country and an empty one compare equal here. The index 4 is arbitrary and only has
    // to come back unchanged, as does the whole parsed config.
    void classify() {
        QFETCH(QByteArray, json);
        QFETCH(QString, kind);
        QFETCH(QString, country);
        QFETCH(int, endpoints);
        const auto c = Json::parse(json.toStdString());
        const auto profile = classifyProfile(c, 4);
        QCOMPARE(name(profile.kind), kind);
        QCOMPARE(profile.country.value_or(QString()), country);
        QCOMPARE(profile.endpoints.size(), endpoints);
        QCOMPARE(profile.index, 4);
        QCOMPARE(profile.config(), c);
    }

    // The index counts from 0 but the fallback name counts from 1, so index 2 gives "Профиль 3".
    void remarksAndLabel_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("remarks");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        // Remarks lose only the outer blanks, while the label loses the flag as well. The text is
        // the trimmed remarks followed by the kind in brackets.
        QTest::newRow("flag and blank")
            << QByteArray(R"({"remarks": "  🇩🇪 Берлин ", "outbounds": []})") << 0 << "🇩🇪 Берлин"
            << "Берлин"
            << "🇩🇪 Берлин [notice]";
        QTest::newRow("missing remarks") << QByteArray(R"({"outbounds": []})") << 2 << "Профиль 3"
                                         << "Профиль 3"
                                         << "Профиль 3 [notice]";
        QTest::newRow("remarks of the wrong type") << QByteArray(R"({"remarks": 7})") << 0 << "Профиль 1"
                                                   << "Профиль 1"
                                                   << "Профиль 1 [notice]";
        // Valid JSON that is no object still yields a profile, so one odd entry does not break a
        // list.
        QTest::newRow("not an object") << QByteArray("[1]") << 9 << "Профиль 10"
                                       << "Профиль 10"
                                       << "Профиль 10 [notice]";
    }

    // QTEST compares with the named column directly, which is why the three expected texts are not
    // fetched.
    void remarksAndLabel() {
        QFETCH(QByteArray, json);
        QFETCH(int, index);
        const auto profile = classifyProfile(Json::parse(json.toStdString()), index);
        QTEST(profile.remarks, "remarks");
        QTEST(profile.label(), "label");
        QTEST(profile.toString(), "text");
    }

    // Only a country profile shows a code after the kind. primary() is empty when there are no
    // endpoints, so callers must test it before use.
    void countryProfileText() {
        const auto profile = classifyProfile(server("🇳🇱 Амстердам", "nl.example"), 0);
        QCOMPARE(profile.toString(), QStringLiteral("🇳🇱 Амстердам [country NL]"));
        QVERIFY(profile.primary().has_value());
        QCOMPARE(profile.primary()->toString(), QStringLiteral("nl.example:443 (vless/tcp/tls)"));
        QVERIFY(!classifyProfile(config("x", Json::array()), 0).primary().has_value());
    }

    // The rows fix where address and port are looked for, how a port is converted, and which
    // protocols and hosts never count as a server.
    void endpointOf_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected"); // empty: no endpoint

        // Protocol, network and security are all lowered: VLESS, WS and TLS come out as
        // vless/ws/tls.
        QTest::newRow("vnext")
            << QByteArray(
                   R"({"protocol": "VLESS", "settings": {"vnext": [{"address": "a.example", "port": 443}]},
                "streamSettings": {"network": "WS", "security": "TLS"}})")
            << "a.example:443 (vless/ws/tls)";
        // A port given as text is trimmed before conversion. Without streamSettings only the
        // protocol appears in the brackets.
        QTest::newRow("servers with text port")
            << QByteArray(
                   R"({"protocol": "trojan", "settings": {"servers": [{"address": "t.example", "port": " 8443 "}]}})")
            << "t.example:8443 (trojan)";
        // The fraction is cut off, as rounding would give 8389.
        QTest::newRow("real port truncated")
            << QByteArray(
                   R"({"protocol": "shadowsocks", "settings": {"servers": [{"address": "s.example", "port": 8388.9}]}})")
            << "s.example:8388 (shadowsocks)";
        // An empty list decides nothing, so the search moves on to the next key.
        QTest::newRow("empty vnext falls to servers")
            << QByteArray(
                   R"({"protocol": "x", "settings": {"vnext": [], "servers": [{"address": "b.example", "port": 1}]}})")
            << "b.example:1 (x)";
        QTest::newRow("vnext of non-objects falls to servers")
            << QByteArray(
                   R"({"protocol": "x", "settings": {"vnext": [1], "servers": [{"address": "b.example", "port": 2}]}})")
            << "b.example:2 (x)";
        // The vnext entry is an object with an address, so the search ends there. Its missing port
        // means no endpoint, and the complete entry under servers is not used instead.
        QTest::newRow("first deciding key wins even without a port")
            << QByteArray(
                   R"({"protocol": "x", "settings": {"vnext": [{"address": "a.example"}], "servers": [{"address": "b.example", "port": 2}]}})")
            << "";
        // Address and port must come from the same object: the result has port 1080 from settings,
        // not 1 from the entry that lacks an address.
        QTest::newRow("settings address when the server has none")
            << QByteArray(
                   R"({"protocol": "socks", "settings": {"servers": [{"port": 1}], "address": "c.example", "port": 1080}})")
            << "c.example:1080 (socks)";
        QTest::newRow("peer endpoint")
            << QByteArray(
                   R"({"protocol": "wireguard", "settings": {"peers": [{"endpoint": "w.example", "port": 51820}]}})")
            << "w.example:51820 (wireguard)";
        // Without brackets the colon before the port could not be told from those of the address.
        QTest::newRow("ipv6 in brackets")
            << QByteArray(
                   R"({"protocol": "vless", "settings": {"vnext": [{"address": "2001:db8::1", "port": 443}]}})")
            << "[2001:db8::1]:443 (vless)";
        // The address and port are valid, so the protocol alone must rule this outbound out.
        QTest::newRow("freedom")
            << QByteArray(R"({"protocol": "freedom", "settings": {"address": "a.example", "port": 1}})")
            << "";
        QTest::newRow("dns") << QByteArray(
                                    R"({"protocol": "DNS", "settings": {"address": "1.1.1.1", "port": 53}})")
                             << "";
        // Loopback names are matched in any case. Such a host points back to the user's own device
        // and is no remote server.
        QTest::newRow("loopback host")
            << QByteArray(
                   R"({"protocol": "vless", "settings": {"vnext": [{"address": "LocalHost", "port": 1}]}})")
            << "";
        QTest::newRow("127.0.0.1")
            << QByteArray(
                   R"({"protocol": "vless", "settings": {"vnext": [{"address": "127.0.0.1", "port": 1}]}})")
            << "";
        QTest::newRow("::1")
            << QByteArray(R"({"protocol": "vless", "settings": {"vnext": [{"address": "::1", "port": 1}]}})")
            << "";
        QTest::newRow("0.0.0.0")
            << QByteArray(
                   R"({"protocol": "vless", "settings": {"vnext": [{"address": "0.0.0.0", "port": 1}]}})")
            << "";
        QTest::newRow("port zero")
            << QByteArray(
                   R"({"protocol": "vless", "settings": {"vnext": [{"address": "a.example", "port": 0}]}})")
            << "";
        // A JSON true must not be converted to port 1.
        QTest::newRow("port of the wrong type")
            << QByteArray(
                   R"({"protocol": "vless", "settings": {"vnext": [{"address": "a.example", "port": true}]}})")
            << "";
        // The whole text has to be a number; the leading 443 is not accepted on its own.
        QTest::newRow("port text not a number")
            << QByteArray(
                   R"({"protocol": "vless", "settings": {"vnext": [{"address": "a.example", "port": "443a"}]}})")
            << "";
        QTest::newRow("empty address")
            << QByteArray(R"({"protocol": "vless", "settings": {"vnext": [{"address": "", "port": 1}]}})")
            << "";
        QTest::newRow("settings not an object")
            << QByteArray(R"({"protocol": "vless", "settings": []})") << "";
        // The text must not be built by chained arg() calls that put the address in first: the
        // next call would replace the %1 inside it with its own value.
        QTest::newRow("address holding a placeholder")
            << QByteArray(
                   R"({"protocol": "trojan", "settings": {"servers": [{"address": "a%1b", "port": 443}]}})")
            << "a%1b:443 (trojan)";
    }

    // An empty string stands for "no endpoint" in the table, which is unambiguous because an
    // endpoint's text always has at least its host and port.
    void endpointOf() {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        const auto endpoint = torrelin::endpointOf(Json::parse(json.toStdString()));
        QCOMPARE(endpoint ? endpoint->toString() : QString(), expected);
    }

    // A flag is two adjacent regional indicator symbols, each standing for one letter, so D
    // followed by E reads as DE.
    void iso2FromFlag_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("leading flag") << "🇩🇪 Берлин"
                                      << "DE";
        QTest::newRow("flag after text") << "Сервер 🇫🇮"
                                         << "FI";
        // Indicators are paired from the left. Four in a row, N L D E, give NL and not LD from the
        // middle.
        QTest::newRow("first of two flags") << "🇳🇱🇩🇪"
                                            << "NL";
        // Two indicators with other characters between them do not form a flag.
        QTest::newRow("lone indicator") << "🇩 x 🇪"
                                        << "";
        QTest::newRow("no flag") << "Берлин"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void iso2FromFlag() {
        QFETCH(QString, text);
        QTEST(torrelin::iso2FromFlag(text).value_or(QString()), "expected");
    }

    void stripLeadingSymbols_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("flag and blank") << "🇩🇪 Берлин"
                                        << "Берлин";
        // Blanks and symbols may alternate in any order before the first letter. The trailing
        // blank goes too.
        QTest::newRow("tab, no-break space and emoji") << "\t\u00A0⚡️ 🚀Fast one "
                                                       << "Fast one";
        // Ё lies outside the contiguous range from А to я in Unicode, so a check of that range
        // alone would strip it.
        QTest::newRow("cyrillic is kept") << "Ёлка"
                                          << "Ёлка";
        // Stripping stops at the first letter, so later symbols stay.
        QTest::newRow("inner emoji kept") << "A 🇩🇪"
                                          << "A 🇩🇪";
        QTest::newRow("only symbols") << "🇩🇪 "
                                      << "";
    }

    void stripLeadingSymbols() {
        QFETCH(QString, text);
        QTEST(torrelin::stripLeadingSymbols(text), "expected");
    }

    // Codes are accepted in either case. RU has no name here, and an absent code gives an absent
    // name, so the result can be passed on without a check first.
    void countryNameRu() {
        QCOMPARE(torrelin::countryNameRu(QStringLiteral("de")), QStringLiteral("Германия"));
        QCOMPARE(torrelin::countryNameRu(QStringLiteral("US")), QStringLiteral("США"));
        QCOMPARE(torrelin::countryNameRu(QStringLiteral("LT")), QStringLiteral("Литва"));
        QVERIFY(!torrelin::countryNameRu(QStringLiteral("RU")));
        QVERIFY(!torrelin::countryNameRu(std::nullopt));
    }

    // hosts of the ordinary servers, the host the balancer uses, then the kinds expected after demotion
    void markSpecialByExitHost_data() {
        // The first expected kind belongs to the special profile that the test puts at the front,
        // the next ones follow the hosts, and a balancer, if any, comes last.
        QTest::addColumn<QStringList>("hosts");
        QTest::addColumn<QString>("autoHost");
        QTest::addColumn<QStringList>("kinds");
        // One of three ordinary servers uses the exit host, which is a minority, so it is demoted.
        // The capitals check that hosts are compared without case.
        QTest::newRow("one of three demoted") << QStringList{"a.example", "EXIT.example", "c.example"} << ""
                                              << QStringList{"special", "country", "special", "country"};
        // With two of three on the exit host, demotion would empty most of the ordinary list, so
        // nothing changes.
        QTest::newRow("two of three is the majority")
            << QStringList{"exit.example", "exit.example", "c.example"} << ""
            << QStringList{"special", "country", "country", "country"};
        // The limit is strict: one of two is not more than half, so the server is still demoted.
        QTest::newRow("half is not the majority")
            << QStringList{"exit.example", "b.example"} << "" << QStringList{"special", "special", "country"};
        QTest::newRow("no hit") << QStringList{"a.example", "b.example"} << ""
                                << QStringList{"special", "country", "country"};
        // A balancer that also uses the host shows it serves ordinary traffic, so even a single
        // match is left alone.
        QTest::newRow("balancer uses the exit host")
            << QStringList{"a.example", "exit.example", "c.example"} << "exit.example"
            << QStringList{"special", "country", "country", "country", "auto"};
        QTest::newRow("balancer elsewhere")
            << QStringList{"a.example", "exit.example", "c.example"} << "z.example"
            << QStringList{"special", "country", "special", "country", "auto"};
    }

    void markSpecialByExitHost() {
        QFETCH(QStringList, hosts);
        QFETCH(QString, autoHost);
        QFETCH(QStringList, kinds);

        QList<Profile> profiles;
        // The special route itself: its exit hop is the host to keep out of the ordinary list.
        profiles.append(classifyProfile(
            config("🇷🇺 Россия", Json::array({outbound("proxy", "vless", "ru.example", 443),
                                             outbound("ru-exit", "vless", "Exit.Example", 8443), kDirect})),
            0));
        for (const auto& host : hosts) {
            // The std::string must outlive the call, because server() receives only a pointer into
            // it.
            const auto h = host.toStdString();
            profiles.append(classifyProfile(server("🇩🇪 Берлин", h.c_str()), int(profiles.size())));
        }
        // The shared host is placed on the second outbound, so looking at the balancer's first
        // endpoint alone would miss it.
        if (!autoHost.isEmpty()) {
            const auto h = autoHost.toStdString();
            profiles.append(
                classifyProfile(config("Авто", Json::array({outbound("proxy-1", "vless", "q.example", 1),
                                                            outbound("proxy-2", "vless", h.c_str(), 1)})),
                                int(profiles.size())));
        }

        // The source list stays as the baseline for the loop below: demotion may change the kind
        // and the country, and nothing else.
        const auto marked = torrelin::markSpecialByExitHost(profiles);
        QStringList got;
        for (qsizetype i = 0; i < marked.size(); ++i) {
            got.append(name(marked.at(i).kind));
            QCOMPARE(marked.at(i).index, profiles.at(i).index);
            QCOMPARE(marked.at(i).remarks, profiles.at(i).remarks);
            QCOMPARE(marked.at(i).config(), profiles.at(i).config());
            QCOMPARE(marked.at(i).endpoints, profiles.at(i).endpoints);
            // A demoted profile must lose its country together with its kind, otherwise its text
            // and grouping would disagree.
            QCOMPARE(marked.at(i).country.has_value(), marked.at(i).kind == ProfileKind::country);
        }
        QCOMPARE(got, kinds);
    }

    // Exit hosts come from outbounds tagged like "yt-tw-1" or "ru-exit" and are stored in lower
    // case. The loopback address is dropped, and "exit-ru" does not match although it has the same
    // words.
    void specialExitHostsReadsBothTags() {
        const auto profiles = QList<Profile>{
            classifyProfile(config("a", Json::array({outbound("yt-tw-1", "vless", "YT.example", 1),
                                                     outbound("proxy", "vless", "p.example", 1)})),
                            0),
            classifyProfile(config("b", Json::array({outbound("ru-exit", "vless", "127.0.0.1", 1),
                                                     outbound("exit-ru", "vless", "no.example", 1)})),
                            1)};
        QCOMPARE(specialExitHosts(profiles), QSet<QString>{QStringLiteral("yt.example")});
    }

    // Empty network and security values are left out along with their slashes, and endpoints keep
    // the order of the outbounds.
    void endpointTextForms() {
        const auto profile = classifyProfile(
            config("x", Json::array({outbound("proxy-a", "vless", "2001:db8::2", 443, "", ""),
                                     outbound("proxy-b", "trojan", "t.example", 8443, "grpc", "reality")})),
            0);
        QCOMPARE(endpointTexts(profile),
                 (QStringList{"[2001:db8::2]:443 (vless)", "t.example:8443 (trojan/grpc/reality)"}));
    }
};

TORRELIN_TEST_MAIN(ProfileTest)
#include "profile.moc"
