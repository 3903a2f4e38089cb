// The engine's words: countries with their plural rule, the fallbacks and the notice they
// make, the checklist's lines, and the error a connection that found no route ends with.

#include "core/engine/wording.h"

#include "support/profiles.h"
#include "support/testmain.h"

using namespace torrelin;
using namespace torrelin::test;

namespace {

// Subscription shared by the rows that need one. It has no US, FI or NL server, so a row that
// expects США, Финляндия or Нидерланды cannot be getting the name from here.
SubData wordingSub() {
    SubData s;
    // The code is lower case here while notAnswering asks for "XK". Its row still expects
    // Приштина, so the match has to hold whatever the case of either side.
    s.profiles = {route("🇽🇰 Приштина", ProfileKind::country, QStringLiteral("xk")),
                  route("🇩🇪 Франкфурт", ProfileKind::country, QStringLiteral("DE")),
                  route("⚡ Авто", ProfileKind::auto_)};
    return s;
}

} // namespace

// addColumn and QFETCH handle column types through Qt's metatype system. The macro has to stand
// outside any namespace and ahead of the first use of the type as a column.
Q_DECLARE_METATYPE(torrelin::Profile)
Q_DECLARE_METATYPE(torrelin::SilentRoutes)
Q_DECLARE_METATYPE(torrelin::Failure)

class EngineWordingTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before the slot of the same name without _data, then calls that slot once
    // per row. Each QFETCH there must repeat a column's name and type exactly.
    void notAnswering_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("withSub");
        QTest::addColumn<QString>("text");
        // The subscription labels its DE server Франкфурт, yet the sentence says Германия: a
        // country name that is known wins over the server's label.
        QTest::newRow("singular name") << "DE" << true << "Германия не отвечает";
        QTest::newRow("США take the plural") << "US" << true << "США не отвечают";
        QTest::newRow("Нидерланды take the plural") << "NL" << false << "Нидерланды не отвечают";
        // With no country name for XK, the label steps in with its flag removed, and the verb
        // stays singular.
        QTest::newRow("unknown code named by the subscription's server")
            << "XK" << true << "Приштина не отвечает";
        // With no label to borrow either, the code itself becomes the subject.
        QTest::newRow("unknown code without a subscription") << "XK" << false << "XK не отвечает";
        QTest::newRow("lower-case code") << "us" << false << "США не отвечают";
    }
    void notAnswering() {
        QFETCH(QString, code);
        QFETCH(bool, withSub);
        QFETCH(QString, text);
        // The explicit optional gives both branches of ?: a common type; a bare SubData and
        // std::nullopt have none.
        const std::optional<SubData> s = withSub ? std::optional<SubData>(wordingSub()) : std::nullopt;
        // The namespace is required: inside this class the plain name finds the test slot, which
        // takes no arguments.
        QCOMPARE(torrelin::notAnswering(code, s), text);
    }

    void fallbackNotice_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<Profile>("connected");
        QTest::addColumn<QString>("notice");
        // The verb agrees with the chosen country, not the connected one: США takes "не отвечают"
        // although Германия follows.
        QTest::newRow("another country")
            << "US" << route("🇩🇪 Франкфурт", ProfileKind::country, QStringLiteral("DE"))
            << "США не отвечают — подключили Германия";
        QTest::newRow("the fastest server")
            << "FI" << route("⚡ Авто", ProfileKind::auto_)
            << "Финляндия не отвечает — подключили самый быстрый сервер Европы";
        // A route that is neither a country nor auto is quoted by its label, without the emoji.
        // The Приштина row below gets no quotes, because its label stands in for a country name.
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
        QCOMPARE(countryFallbackNotice(chosen, connected, wordingSub()), notice);
    }

    // The steps functions run while the table is being built, so a row already holds the finished
    // line and the test body only compares two strings.
    void checklistLines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("text");
        QTest::newRow("connecting to a country names its server")
            << steps::connecting(route("🇩🇪 Франкфурт", ProfileKind::country, QStringLiteral("DE")),
                                 wordingSub())
            << "Подключаемся · Германия · Франкфурт";
        QTest::newRow("connecting to the fastest server")
            << steps::connecting(route("⚡ Авто", ProfileKind::auto_), wordingSub())
            << "Подключаемся · Авто · Европа";
        QTest::newRow("a chosen country in the plural")
            << steps::chosenCountrySilent(QStringLiteral("US"), wordingSub())
            << "США не отвечают — пробуем другие страны";
        QTest::newRow("a chosen country in the singular")
            << steps::chosenCountrySilent(QStringLiteral("DE"), wordingSub())
            << "Германия не отвечает — пробуем другие страны";
        QTest::newRow("a jammed network starts with the bypass")
            << steps::firstMode(true) << "Связь ограничена — режим «Сложная сеть»";
        QTest::newRow("an open network starts with Europe")
            << steps::firstMode(false) << "Связь в порядке — идём в Европу";
        // The argument is the number of bypass routes. With 2 the line says they did not answer;
        // with 0 it says the subscription has none.
        QTest::newRow("bypass routes that failed")
            << steps::bypassSilent(2) << "«Сложная сеть» не отвечает — пробуем Европу";
        QTest::newRow("no bypass routes at all")
            << steps::bypassSilent(0) << "«Сложной сети» нет в подписке — пробуем Европу";
        QTest::newRow("answer time") << steps::answeredIn(1234) << "1234 мс";
    }
    void checklistLines() {
        QFETCH(QString, line);
        QFETCH(QString, text);
        QCOMPARE(line, text);
    }

    // Which error a connection ends with when no route answered, and what it says.
    void silentRoutesError_data() {
        QTest::addColumn<SilentRoutes>("silent");
        QTest::addColumn<QString>("title");
        QTest::addColumn<ErrorKind>("kind");
        QTest::addColumn<QString>("textStart");
        // Three bools in a row are easy to swap without a compile error. The order is core failed,
        // portal, jammed, then the bypass count and whether the month's allowance is used up.
        const auto silent = [](bool coreFailed, bool portal, bool jammed, qsizetype bypass, bool usedUp) {
            return SilentRoutes{coreFailed, portal, jammed, bypass, usedUp};
        };
        // Portal and jammed are set as well, so this row fails if either is considered before the
        // core failure.
        QTest::newRow("every core start failed, whatever the network")
            << silent(true, true, true, 0, true) << "VPN не запускается" << ErrorKind::core
            << "Windows не даёт запустить core\\xray.exe";
        // The three bypass routes do not matter here: the sign-in page decides the outcome.
        QTest::newRow("a sign-in page and nothing abroad")
            << silent(false, true, false, 3, false) << "Wi-Fi просит войти" << ErrorKind::captive
            << "Откройте страницу входа сети";
        QTest::newRow("an open network") << silent(false, false, false, 0, false) << "Не удалось подключиться"
                                         << ErrorKind::allDown << "Все маршруты сейчас недоступны.";
        // The allowance is used up here too, but two bypass routes were tried, so the general text
        // stays. The next two rows have a count of 0, and only then does usedUp choose between
        // "израсходован" and "в подписке нет".
        QTest::newRow("jammed, the bypass tried too")
            << silent(false, false, true, 2, true) << "Не удалось подключиться" << ErrorKind::allDown
            << "Все маршруты сейчас недоступны.";
        QTest::newRow("jammed, the month's bypass used up")
            << silent(false, false, true, 0, true) << "Не удалось подключиться" << ErrorKind::allDown
            << "Связь сейчас ограничена, а режим «Сложная сеть» на этот месяц израсходован.";
        QTest::newRow("jammed, no bypass in the subscription")
            << silent(false, false, true, 0, false) << "Не удалось подключиться" << ErrorKind::allDown
            << "Связь сейчас ограничена, а режима «Сложная сеть» в подписке нет.";
    }
    void silentRoutesError() {
        QFETCH(SilentRoutes, silent);
        QFETCH(QString, title);
        QFETCH(ErrorKind, kind);
        QFETCH(QString, textStart);
        // Two steps are tested together: failureOf reduces the flags to one Failure, and
        // failureWords turns that into title, text and kind.
        const FailureWords words = failureWords(failureOf(silent));
        QCOMPARE(words.title, title);
        QCOMPARE(words.kind, kind);
        // Only the beginning is compared, so the rest of the text can change freely; a mismatch
        // prints all of it.
        QVERIFY2(words.text.startsWith(textStart), qPrintable(words.text));
    }

    // The kind decides what the screens offer (wait for the network, reinstall, retry).
    void failureKinds_data() {
        // These rows hand a Failure straight to failureWords, without going through failureOf.
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<ErrorKind>("kind");
        QTest::newRow("offline waits for the network") << Failure::offline << ErrorKind::offline;
        QTest::newRow("captive waits for the sign-in") << Failure::captive << ErrorKind::captive;
        QTest::newRow("a missing core") << Failure::coreMissing << ErrorKind::core;
        QTest::newRow("no server list") << Failure::noServerList << ErrorKind::generic;
        QTest::newRow("another copy") << Failure::otherCopy << ErrorKind::generic;
        QTest::newRow("the proxy refused") << Failure::proxyRefused << ErrorKind::generic;
    }
    void failureKinds() {
        QFETCH(Failure, failure);
        QFETCH(ErrorKind, kind);
        const FailureWords words = failureWords(failure);
        QCOMPARE(words.kind, kind);
        // The exact wording is left open here; a failure only has to have some title and some
        // text.
        QVERIFY(!words.title.isEmpty() && !words.text.isEmpty());
    }
};

// A Q_OBJECT class defined in a .cpp file needs its moc output included after the class. That name
// follows the source file's, so renaming one means changing the other.
TORRELIN_TEST_MAIN(EngineWordingTest)
#include "engine_wording.moc"
