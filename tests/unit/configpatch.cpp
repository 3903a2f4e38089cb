/*
 * Checks how patchConfig rewrites a server's core config for local use, and how normalizeDirect
 * and domainToAscii turn typed entries into rule values. The patch tests build a config from JSON
 * text or a share link, take their parameters from params(), and compare compact dumps of the
 * result with an expected document. Member order therefore counts as much as content, both here
 * and in the expected texts. The remaining tests are tables of input spellings and the values they
 * must become.
 */
#include "core/proxy/configpatch.h"
#include "core/subscription/sharelinks.h"

#include "support/testmain.h"

namespace torrelin {

namespace {

// A dump writes members in their stored order, so comparing dumps also checks where a key was put.
// On a mismatch QCOMPARE can show both texts.
QString dumped(const Json& value) {
    return QString::fromStdString(value.dump());
}

// By default there are no direct entries and no metrics, which leaves the inbounds and the log as
// what the patch has to set. The ports 20808 and 20809 and the log path come back literally in the
// expected documents.
PatchParams params(QStringList direct = {}, bool metrics = false) {
    PatchParams p;
    p.directDomains = std::move(direct);
    p.errorLogPath = "/data/logs/core-main.err.log";
    p.httpPort = 20809;
    p.metrics = metrics;
    p.socksPort = 20808;
    p.metricsHost = "tq-metrics.torrelin.invalid";
    return p;
}

// The config has no inbounds and no log, so the patch must create them. It also brings dns, policy
// levels and a domainStrategy that must survive, and remarks, which the patch drops. Its last rule
// matches the whole port range, which makes rule order matter.
const char* kFullConfig = R"({"remarks":"🇩🇪 Германия","dns":{"servers":["1.1.1.1"]},
    "outbounds":[{"tag":"proxy","protocol":"vless"},{"tag":"direct","protocol":"freedom"}],
    "routing":{"domainStrategy":"IPIfNonMatch","rules":[
        {"type":"field","ip":["geoip:private"],"outboundTag":"direct"},
        {"type":"field","port":"0-65535","outboundTag":"proxy"}]},
    "policy":{"levels":{"0":{"handshake":4}}}})";

} // namespace

class ConfigPatchTest : public QObject {
    Q_OBJECT

private slots:
    void shareLinkConfig();
    void createdInbounds();
    void inboundSelection();
    void ruleOrder();
    void noDirectOutbound();
    void wrongTypesReplaced();
    void normalizeDirectForms_data();
    void normalizeDirectForms();
    void domainToAsciiForms_data();
    void domainToAsciiForms();
};

void ConfigPatchTest::shareLinkConfig() {
    const auto link = linkToConfig("vless://uuid@h.example.com:443?security=tls#Name");
    QVERIFY(link);
    // A deep copy, compared after the call to show that patchConfig works on its own copy and
    // leaves the caller's document alone.
    const Json before = *link;
    const Json patched = patchConfig(*link, params());
    QVERIFY(*link == before);

    // The nulls hold the places of outbounds and routing, so that the dump has the right member
    // order once they are filled in. The inbounds expected here have neither auth nor sniffing,
    // unlike the ones created from nothing in createdInbounds.
    Json expected =
        Json::parse(R"({"log":{"loglevel":"warning","error":"/data/logs/core-main.err.log","access":"none"},
        "inbounds":[{"tag":"socks","protocol":"socks","listen":"127.0.0.1","port":20808,"settings":{"udp":true}},
                    {"tag":"http","protocol":"http","listen":"127.0.0.1","port":20809}],
        "outbounds":null,"routing":null})");
    // Assigning to an existing key replaces the value and keeps its position. The contents come
    // from the link itself, since this test is about the patch and not about link parsing.
    expected["outbounds"] = link->at("outbounds");
    expected["routing"] = link->at("routing");
    QCOMPARE(dumped(patched), dumped(expected));
}

void ConfigPatchTest::createdInbounds() {
    const Json config = Json::parse(kFullConfig);
    const Json patched = patchConfig(config, params());
    const Json expected = Json::parse(R"([
        {"tag":"socks","protocol":"socks","settings":{"auth":"noauth","udp":true},
         "sniffing":{"enabled":true,"destOverride":["http","tls"]},"listen":"127.0.0.1","port":20808},
        {"tag":"http","protocol":"http","settings":{},
         "sniffing":{"enabled":true,"destOverride":["http","tls"]},"listen":"127.0.0.1","port":20809}])");
    QCOMPARE(dumped(patched.at("inbounds")), dumped(expected));
    // Keys the patch does not own keep their place; new ones follow.
    QStringList keys;
    // Iteration follows the stored order, so the list shows both which keys survived and where new
    // ones went. The remarks key must be gone from it.
    for (const auto& [key, value] : patched.items())
        keys << QString::fromStdString(key);
    QCOMPARE(keys, (QStringList{"dns", "outbounds", "routing", "policy", "inbounds", "log"}));
    // No direct entries and no metrics were asked for, so routing must come through unchanged.
    QCOMPARE(dumped(patched.at("routing")), dumped(config.at("routing")));
    QCOMPARE(dumped(patched.at("dns")), dumped(config.at("dns")));
}

void ConfigPatchTest::inboundSelection() {
    // One socks and one http inbound have to be picked from a mixed list: a foreign protocol, an
    // entry that is not an object, a protocol in capitals, and a second candidate for both kinds.
    const Json config = Json::parse(R"({"inbounds":[
        {"protocol":"dokodemo-door","port":53},
        {"tag":"in-http","protocol":"HTTP","listen":"0.0.0.0","port":8080,"settings":{"timeout":5}},
        {"protocol":"socks","port":1080,"settings":{"auth":"password"},"sniffing":{"enabled":false}},
        {"tag":"second","protocol":"socks","port":1081},
        "not an object",
        {"protocol":"http","port":8081}],
        "outbounds":[{"tag":"direct","protocol":"freedom"}]})");
    const Json before = config;
    const Json patched = patchConfig(config, params());
    QVERIFY(config == before);
    const Json expected = Json::parse(R"([
        {"protocol":"socks","port":20808,"settings":{"auth":"password"},"sniffing":{"enabled":false},
         "listen":"127.0.0.1","tag":"socks"},
        {"tag":"in-http","protocol":"HTTP","listen":"127.0.0.1","port":20809,"settings":{"timeout":5}}])");
    QCOMPARE(dumped(patched.at("inbounds")), dumped(expected));
}

void ConfigPatchTest::ruleOrder() {
    const Json config = Json::parse(kFullConfig);
    const Json before = config;
    // Four entries give two values: the URL and the plain example.com meet in one domain, the
    // range becomes an address, and localhost is dropped.
    const Json patched = patchConfig(
        config, params({"https://Example.COM:8443/x", "10.0.0.0/8", "localhost", "example.com"}, true));
    QVERIFY(config == before);

    // The core takes the first rule that matches, so the added rules must precede the config's
    // own. Behind the 0-65535 rule they would not be reached. Metrics go first, then domains, then
    // addresses.
    const Json expectedRules = Json::parse(R"([
        {"type":"field","domain":["full:tq-metrics.torrelin.invalid"],"outboundTag":"tq-metrics"},
        {"type":"field","outboundTag":"direct","domain":["domain:example.com"]},
        {"type":"field","outboundTag":"direct","ip":["10.0.0.0/8"]},
        {"type":"field","ip":["geoip:private"],"outboundTag":"direct"},
        {"type":"field","port":"0-65535","outboundTag":"proxy"}])");
    QCOMPARE(dumped(patched.at("routing").at("rules")), dumped(expectedRules));
    QCOMPARE(dumped(patched.at("routing").at("domainStrategy")), QString("\"IPIfNonMatch\""));
    QCOMPARE(dumped(patched.at("stats")), QString("{}"));
    // The system switches are added beside the existing levels instead of replacing the policy
    // object.
    QCOMPARE(dumped(patched.at("policy")), dumped(Json::parse(R"({"levels":{"0":{"handshake":4}},
                 "system":{"statsOutboundUplink":true,"statsOutboundDownlink":true}})")));
    QCOMPARE(dumped(patched.at("metrics")), QString(R"({"tag":"tq-metrics"})"));
}

void ConfigPatchTest::noDirectOutbound() {
    Json config = Json::parse(kFullConfig);
    // The tag differs from direct by its capital letter alone. Tags are matched exactly, so this
    // config counts as having no direct outbound.
    config["outbounds"] =
        Json::parse(R"([{"tag":"proxy","protocol":"vless"},{"tag":"Direct","protocol":"freedom"}])");
    // Both entries are usable, but a rule would have to name an outbound that is not there.
    // Routing must therefore stay as it was.
    const Json withoutMetrics = patchConfig(config, params({"example.com", "10.0.0.0/8"}));
    QCOMPARE(dumped(withoutMetrics.at("routing")), dumped(config.at("routing")));

    // Metrics still go first, with nothing direct behind them.
    const Json withMetrics = patchConfig(config, params({"example.com"}, true));
    // Exactly one rule more, and the rule at index 1 is the config's former first one, so no
    // direct rule slipped in between.
    QCOMPARE(withMetrics.at("routing").at("rules").size(), config.at("routing").at("rules").size() + 1);
    QCOMPARE(dumped(withMetrics.at("routing").at("rules").at(1)),
             dumped(config.at("routing").at("rules").at(0)));
}

void ConfigPatchTest::wrongTypesReplaced() {
    // Here inbounds is an object, log and policy are strings and routing is an array. The stats
    // object has the right type but old content. All of them must be replaced without an
    // exception.
    const Json config = Json::parse(R"({"remarks":5,"inbounds":{"protocol":"socks"},"log":"x","routing":[1],
        "policy":"p","stats":{"old":1},"outbounds":[{"tag":"direct","protocol":"freedom"}]})");
    const Json patched = patchConfig(config, params({"example.com"}, true));
    // Replaced keys stay at their old positions and metrics is appended. The new routing holds
    // nothing but rules, and stats ends up empty instead of merged.
    const Json expected = Json::parse(R"({
        "inbounds":[
          {"tag":"socks","protocol":"socks","settings":{"auth":"noauth","udp":true},
           "sniffing":{"enabled":true,"destOverride":["http","tls"]},"listen":"127.0.0.1","port":20808},
          {"tag":"http","protocol":"http","settings":{},
           "sniffing":{"enabled":true,"destOverride":["http","tls"]},"listen":"127.0.0.1","port":20809}],
        "log":{"loglevel":"warning","error":"/data/logs/core-main.err.log","access":"none"},
        "routing":{"rules":[
          {"type":"field","domain":["full:tq-metrics.torrelin.invalid"],"outboundTag":"tq-metrics"},
          {"type":"field","outboundTag":"direct","domain":["domain:example.com"]}]},
        "policy":{"system":{"statsOutboundUplink":true,"statsOutboundDownlink":true}},
        "stats":{},
        "outbounds":[{"tag":"direct","protocol":"freedom"}],
        "metrics":{"tag":"tq-metrics"}})");
    QCOMPARE(dumped(patched), dumped(expected));
    // A list of entries that are all unusable leaves routing alone.
    const Json untouched =
        patchConfig(Json::parse(R"({"outbounds":[{"tag":"direct"}]})"), params({"localhost", " "}));
    // The input had no routing key, and the patch must not create an empty one.
    QVERIFY(!untouched.contains("routing"));
}

void ConfigPatchTest::normalizeDirectForms_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("domains");
    QTest::addColumn<QStringList>("addresses");

    // The URL loses scheme, port, path, query and fragment and is lowercased, so the last entry
    // repeats it and adds nothing. The second entry loses its wildcard and its final dot. The user
    // part and port go from 192.168.1.5. Domains and addresses land in separate lists, both in
    // entry order.
    QTest::newRow("the usual forms, in entry order")
        << QStringList{"https://Example.COM:8443/path?q#f",
                       "*.Sub.Example.org.",
                       "10.0.0.0/8",
                       "user@192.168.1.5:8080",
                       "GEOSITE:category-ads",
                       "localhost",
                       "example.com"}
        << QStringList{"domain:example.com", "domain:sub.example.org", "geosite:category-ads"}
        << QStringList{"10.0.0.0/8", "192.168.1.5"};
    // Conversion works label by label after lowercasing, so mail and com stay readable beside an
    // encoded label.
    QTest::newRow("cyrillic host") << QStringList{"Почта.Пример.РФ", "mail.пример.com"}
                                   << QStringList{"domain:xn--80a1acny.xn--e1afmkfd.xn--p1ai",
                                                  "domain:mail.xn--e1afmkfd.com"}
                                   << QStringList{};
    // The colons of a bare IPv6 address must not be taken for a port separator. Hex digits are
    // lowercased and the repeated ::1 is listed once.
    QTest::newRow("ipv6 addresses and ranges")
        << QStringList{"2001:DB8::/32", "::1", "fe80::1", "::1"} << QStringList{}
        << QStringList{"2001:db8::/32", "::1", "fe80::1"};
    // An entry that already has a rule prefix gets no second one. The host after full: is still
    // lowercased, while the pattern after regexp: passes through with its backslash.
    QTest::newRow("rule prefixes kept as written")
        << QStringList{"full:Example.com", "regexp:^ads\\..*$", "keyword:tracker", "domain:x.org"}
        << QStringList{"full:example.com", "regexp:^ads\\..*$", "keyword:tracker", "domain:x.org"}
        << QStringList{};
    // Four spellings of the same host end as a single rule, so duplicates are judged on the
    // cleaned form and not on the typed text.
    QTest::newRow("leading dots and wildcards, one rule")
        << QStringList{".example.com", "*.*.example.com", "*..example.com", "example.com:443"}
        << QStringList{"domain:example.com"} << QStringList{};
    QTest::newRow("ipv4 with port and path")
        << QStringList{"1.2.3.4:80/x", "ftp://1.2.3.4"} << QStringList{} << QStringList{"1.2.3.4"};
    // Nothing here may reach either list: blank text, a port that is not a number, an underscore,
    // an empty label, a bracketed IPv6 address in a URL, a bare wildcard and a name of one label.
    QTest::newRow("dropped forms") << QStringList{"",
                                                  "   ",
                                                  "ab:cd",
                                                  "exa_mple.com",
                                                  "example.com:abc",
                                                  "a..b.com",
                                                  "http://[::1]:8080/",
                                                  "*.",
                                                  "com"}
                                   << QStringList{} << QStringList{};
}

void ConfigPatchTest::normalizeDirectForms() {
    QFETCH(QStringList, entries);
    QFETCH(QStringList, domains);
    QFETCH(QStringList, addresses);
    const DirectRules rules = normalizeDirect(entries);
    QCOMPARE(rules.domains, domains);
    QCOMPARE(rules.addresses, addresses);
}

void ConfigPatchTest::domainToAsciiForms_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("ascii"); // empty: absent
    QTest::newRow("cyrillic") << "пример.рф"
                              << "xn--e1afmkfd.xn--p1ai";
    QTest::newRow("mixed labels") << "mail.пример.com"
                                  << "mail.xn--e1afmkfd.com";
    QTest::newRow("ascii untouched") << "a-b.example.com"
                                     << "a-b.example.com";
    QTest::newRow("empty inner label") << "a..b"
                                       << "";
    // A final dot is refused here, although normalizeDirect accepts one in an entry such as
    // *.Sub.Example.org. with the dot at the end.
    QTest::newRow("trailing dot") << "example.com."
                                  << "";
    QTest::newRow("empty") << ""
                           << "";
}

void ConfigPatchTest::domainToAsciiForms() {
    QFETCH(QString, host);
    QFETCH(QString, ascii);
    const auto result = domainToAscii(host);
    // An empty expected text means that no result may come back. Comparing presence first also
    // makes a missing result fail, which the guarded comparison below would pass over.
    QCOMPARE(result.has_value(), !ascii.isEmpty());
    if (result)
        QCOMPARE(*result, ascii);
}

} // namespace torrelin

TORRELIN_TEST_MAIN(torrelin::ConfigPatchTest)
#include "configpatch.moc"
