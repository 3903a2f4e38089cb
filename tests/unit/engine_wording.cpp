// The engine's words for countries: the plural rule, the fallbacks and the notice they make.

#include "core/engine/wording.h"

#include "support/testmain.h"

using namespace torrelin;

namespace {

Profile route(const char* remarks, ProfileKind kind, std::optional<QString> country = std::nullopt) {
    Profile p;
    p.remarks = QString::fromUtf8(remarks);
    p.kind = kind;
    p.country = std::move(country);
    return p;
}

SubData sub() {
    SubData s;
    s.profiles = {route("🇽🇰 Приштина", ProfileKind::country, QStringLiteral("xk")),
                  route("🇩🇪 Франкфурт", ProfileKind::country, QStringLiteral("DE")),
                  route("⚡ Авто", ProfileKind::auto_)};
    return s;
}

} // namespace

Q_DECLARE_METATYPE(torrelin::Profile)

class EngineWordingTest : public QObject {
    Q_OBJECT

private slots:
    void notAnswering_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("withSub");
        QTest::addColumn<QString>("text");
        QTest::newRow("singular name") << "DE" << true << "Германия не отвечает";
        QTest::newRow("США take the plural") << "US" << true << "США не отвечают";
        QTest::newRow("Нидерланды take the plural") << "NL" << false << "Нидерланды не отвечают";
        QTest::newRow("unknown code named by the subscription's server")
            << "XK" << true << "Приштина не отвечает";
        QTest::newRow("unknown code without a subscription") << "XK" << false << "XK не отвечает";
        QTest::newRow("lower-case code") << "us" << false << "США не отвечают";
    }
    void notAnswering() {
        QFETCH(QString, code);
        QFETCH(bool, withSub);
        QFETCH(QString, text);
        const std::optional<SubData> s = withSub ? std::optional<SubData>(sub()) : std::nullopt;
        QCOMPARE(torrelin::notAnswering(code, s), text);
    }

    void fallbackNotice_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<Profile>("connected");
        QTest::addColumn<QString>("notice");
        QTest::newRow("another country")
            << "US" << route("🇩🇪 Франкфурт", ProfileKind::country, QStringLiteral("DE"))
            << "США не отвечают — подключили Германия";
        QTest::newRow("the fastest server")
            << "FI" << route("⚡ Авто", ProfileKind::auto_)
            << "Финляндия не отвечает — подключили самый быстрый сервер Европы";
        QTest::newRow("another route by its label") << "DE" << route("🌍 Запасной", ProfileKind::other)
                                                    << "Германия не отвечает — подключили «Запасной»";
        QTest::newRow("a country the table does not know")
            << "NL" << route("🇽🇰 Приштина", ProfileKind::country, QStringLiteral("xk"))
            << "Нидерланды не отвечают — подключили Приштина";
    }
    void fallbackNotice() {
        QFETCH(QString, chosen);
        QFETCH(Profile, connected);
        QFETCH(QString, notice);
        QCOMPARE(countryFallbackNotice(chosen, connected, sub()), notice);
    }
};

TORRELIN_TEST_MAIN(EngineWordingTest)
#include "engine_wording.moc"
