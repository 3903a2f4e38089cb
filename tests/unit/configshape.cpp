/*
 * Checks how the exit that a proxy config uses by default is worked out, and whether that exit
 * counts as special. Table rows build a config as text, mostly from the shared outbounds plus a
 * rule list, and defaultRoute parses it once and puts it to both defaultRouteTags and
 * routesDefaultToSpecial. The rows follow the order of the search: the first rule that catches all
 * traffic, then its outbound or balancer, then the first outbound when no such rule exists.
 */
#include "core/subscription/configshape.h"

#include "support/testmain.h"

namespace torrelin {

class ConfigShapeTest : public QObject {
    Q_OBJECT

private slots:
    void defaultRoute_data();
    void defaultRoute();
    void specialTags_data();
    void specialTags();
    void outboundTagsTextOnly();
};

namespace {

// Three outbounds most cases share: a proxy, the direct one, a special exit.
const char* kOutbounds = R"([{"tag":"proxy","protocol":"vless"},{"tag":"direct","protocol":"Freedom"},
    {"tag":"ru-exit-1","protocol":"vless"}])";

// The rules text is pasted in unchecked, so a case can also pass something that is not a list. The
// direct outbound spells its protocol "Freedom", and rows that end there still expect special, so
// its case does not matter.
QByteArray withRules(const char* rules) {
    return QByteArray(R"({"outbounds":)") + kOutbounds + R"(,"routing":{"rules":)" + rules + "}}";
}

} // namespace

void ConfigShapeTest::defaultRoute_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<bool>("special");

    // The address condition takes the first rule out of the search. A port range over all ports is
    // no real condition, so the second rule decides.
    QTest::newRow("private ip rule narrows, full port range is the catch-all")
        << withRules(R"([{"type":"field","ip":["geoip:private"],"outboundTag":"direct"},
            {"type":"field","port":"0-65535","outboundTag":"ru-exit-1"}])")
        << QStringList{"ru-exit-1"} << true;
    // An empty list, empty text, empty object and null all count as no condition, and ruleTag is
    // only a label. Any of them taken as narrowing would give "proxy" instead.
    QTest::newRow("port 1-65535 and empty conditions still catch all")
        << withRules(R"([{"type":"field","port":"1-65535","domain":[],"ip":"","attrs":{},"source":null,
            "ruleTag":"x","outboundTag":"direct"}])")
        << QStringList{"direct"} << true;
    // A single port leaves other traffic unmatched, so the search ends without a catch-all and
    // falls back to the first outbound, "proxy".
    QTest::newRow("numeric port narrows")
        << withRules(R"([{"type":"field","port":443,"outboundTag":"ru-exit-1"}])") << QStringList{"proxy"}
        << false;
    QTest::newRow("narrower port range narrows")
        << withRules(R"([{"port":"1-1024","outboundTag":"ru-exit-1"}])") << QStringList{"proxy"} << false;
    QTest::newRow("udp only is not a catch-all")
        << withRules(R"([{"type":"field","network":"udp","outboundTag":"direct"}])") << QStringList{"proxy"}
        << false;
    // The udp rule is skipped, and the next one names both transports, in either case and order.
    QTest::newRow("tcp,udp text catches all")
        << withRules(R"([{"type":"field","network":"udp","outboundTag":"direct"},
            {"type":"field","network":"TCP,udp","outboundTag":"ru-exit-1"}])")
        << QStringList{"ru-exit-1"} << true;
    QTest::newRow("network as a list") << withRules(R"([{"network":["udp","tcp"],"outboundTag":"direct"}])")
                                       << QStringList{"direct"} << true;
    QTest::newRow("empty network catches all")
        << withRules(R"([{"network":"","outboundTag":"direct"}])") << QStringList{"direct"} << true;
    // A rule with an empty target cannot name an exit, so the search goes on to the next rule
    // instead of stopping there.
    QTest::newRow("catch-all without a target is passed over")
        << withRules(R"([{"type":"field","outboundTag":""},{"type":"field","outboundTag":"direct"}])")
        << QStringList{"direct"} << true;
    QTest::newRow("no catch-all falls back to the first outbound")
        << withRules(R"([{"domain":["geosite:ru"],"outboundTag":"direct"}])") << QStringList{"proxy"}
        << false;
    QTest::newRow("rules not a list falls back to the first outbound")
        << withRules(R"({"outboundTag":"direct"})") << QStringList{"proxy"} << false;
    QTest::newRow("no routing, first outbound is freedom")
        << QByteArray(
               R"({"outbounds":[{"tag":"direct","protocol":"freedom"},{"tag":"proxy","protocol":"vless"}]})")
        << QStringList{"direct"} << true;
    // The result is a list with one empty string, not an empty list: the outbound exists, and its
    // freedom protocol alone makes it special.
    QTest::newRow("first outbound without a tag")
        << QByteArray(R"({"outbounds":[{"protocol":"freedom"}]})") << QStringList{""} << true;
    QTest::newRow("no outbounds") << QByteArray(R"({"routing":{"rules":[]}})") << QStringList{} << false;
    QTest::newRow("outbounds not a list")
        << QByteArray(R"({"outbounds":{"tag":"x"}})") << QStringList{} << false;

    // The marker %1 appears twice, as the tag of the second balancer and as the rule's target. The
    // "other" balancer stands first so that a lookup by position instead of by tag would give
    // "direct".
    const QByteArray balanced = R"({"outbounds":[{"tag":"proxy-de","protocol":"vless"},
        {"tag":"direct","protocol":"freedom"},{"tag":"proxy-nl","protocol":"vless"},
        {"tag":"yt-tw-1","protocol":"vless"},{"tag":"yt-tw-2","protocol":"trojan"}],
        "routing":{"balancers":[{"tag":"other","selector":["direct"]},{"tag":"%1","selector":%2}],
        "rules":[{"type":"field","network":"tcp,udp","balancerTag":"%1"}]}})";
    auto balancer = [&](const char* tag, const char* selector) {
        return QString::fromUtf8(balanced).arg(tag, selector).toUtf8();
    };
    // The empty selector must be ignored. As a prefix it would match each outbound and bring in
    // "direct" and both yt-tw tags.
    QTest::newRow("balancer gives matching tags in outbound order")
        << balancer("auto", R"(["proxy",""])") << QStringList{"proxy-de", "proxy-nl"} << false;
    QTest::newRow("balancer of special exits is special")
        << balancer("auto", R"(["yt-tw"])") << QStringList{"yt-tw-1", "yt-tw-2"} << true;
    // With no outbound to match, the prefixes themselves stand in for tags and are judged as such.
    QTest::newRow("selector matching nothing gives the selector")
        << balancer("auto", R"(["ru-exit"])") << QStringList{"ru-exit"} << true;
    // "ru-exit" is special but "zz" is not, and one ordinary exit is enough to make the answer
    // false.
    QTest::newRow("special only when every selector prefix is")
        << balancer("auto", R"(["ru-exit","zz"])") << QStringList{"ru-exit", "zz"} << false;
    // A rule that catches everything but names a missing balancer ends the search. Falling back to
    // the first outbound would give "direct" and true.
    QTest::newRow("unknown balancer gives nothing")
        << QByteArray(R"({"outbounds":[{"tag":"direct","protocol":"freedom"}],
            "routing":{"rules":[{"balancerTag":"missing"}]}})")
        << QStringList{} << false;
}

void ConfigShapeTest::defaultRoute() {
    QFETCH(QByteArray, config);
    QFETCH(QStringList, tags);
    QFETCH(bool, special);
    const Json json = Json::parse(config.toStdString());
    const Json before = json;
    QCOMPARE(defaultRouteTags(json), tags);
    QCOMPARE(routesDefaultToSpecial(json), special);
    QVERIFY(json == before);
}

void ConfigShapeTest::specialTags_data() {
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("special");
    QTest::newRow("ru-exit") << "ru-exit" << true;
    QTest::newRow("ru-exit-msk") << "ru-exit-msk" << true;
    QTest::newRow("yt-tw2") << "yt-tw2" << true;
    // The marker counts only at the start of the tag and, as the next row shows, only in lower
    // case.
    QTest::newRow("proxy-ru-exit") << "proxy-ru-exit" << false;
    QTest::newRow("RU-EXIT") << "RU-EXIT" << false;
    QTest::newRow("empty") << "" << false;
}

void ConfigShapeTest::specialTags() {
    QFETCH(QString, tag);
    QFETCH(bool, special);
    QCOMPARE(isSpecialOutboundTag(tag), special);
}

// A numeric tag, an outbound without a tag and a bare string are passed over, and the repeated
// "proxy" collapses in the set. Outbounds that are not a list give an empty set.
void ConfigShapeTest::outboundTagsTextOnly() {
    const Json config =
        Json::parse(R"({"outbounds":[{"tag":"proxy"},{"tag":5},{"protocol":"freedom"},"direct",
        {"tag":"direct"},{"tag":"proxy"}]})");
    QCOMPARE(outboundTags(config), (QSet<QString>{"proxy", "direct"}));
    QCOMPARE(outboundTags(Json::parse(R"({"outbounds":{"tag":"direct"}})")), QSet<QString>{});
}

} // namespace torrelin

TORRELIN_TEST_MAIN(torrelin::ConfigShapeTest)
#include "configshape.moc"
