/*
 * Pins how the app settings and the interface preferences are read from JSON and written back,
 * along with some names, enum values and copy rules of the models. Settings are parsed in memory
 * and compared as the text they serialise to, so defaults and key order count as part of the
 * result. Preferences go through real files in a temporary directory: load takes a path and the
 * later save writes to it. The two readers differ on bad input: settings may be rejected with an
 * exception, while preferences fall back to defaults.
 */
#include "app/navigation.h"
#include "app/uiprefs.h"
#include "core/base/models.h"

#include "support/testmain.h"

#include <QTemporaryDir>

using namespace torrelin;

class RecordsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt runs the slot with the same name once for each row added here, so the column names must
    // match the QFETCH names there.
    void settingsReadRules_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected"); // the settings written back
        // The comparison is on text, so a reordered key fails as surely as a wrong value.
        // bootConnect is the one switch that starts as true.
        const QString defaults =
            "{\"autoConnect\":false,\"startWithWindows\":false,\"startMinimized\":false,\"country\":null,"
            "\"directDomains\":[],\"directApps\":[],\"bootConnect\":true}";
        QTest::newRow("empty object") << "{}" << true << defaults;
        // Switches take a literal boolean: the text "true" and the number 1 both read as false,
        // and neither fails the read.
        QTest::newRow("true as text")
            << "{\"autoConnect\":\"true\",\"startMinimized\":1}" << true << defaults;
        QTest::newRow("literal true")
            << "{\"autoConnect\":true,\"startWithWindows\":true}" << true
            << "{\"autoConnect\":true,\"startWithWindows\":true,\"startMinimized\":false,\"country\":null,"
               "\"directDomains\":[],\"directApps\":[],\"bootConnect\":true}";
        // Null gives the default, which is true for this switch; the next row shows that a literal
        // false is kept.
        QTest::newRow("null bootConnect") << "{\"bootConnect\":null}" << true << defaults;
        QTest::newRow("false bootConnect")
            << "{\"bootConnect\":false}" << true
            << "{\"autoConnect\":false,\"startWithWindows\":false,\"startMinimized\":false,\"country\":null,"
               "\"directDomains\":[],\"directApps\":[],\"bootConnect\":false}";
        // List elements are turned into text one by one, so 1 becomes "1" and true becomes "true"
        // instead of being dropped.
        QTest::newRow("non-text list elements")
            << "{\"directDomains\":[1,\"a\",true],\"country\":\"DE\"}" << true
            << "{\"autoConnect\":false,\"startWithWindows\":false,\"startMinimized\":false,\"country\":"
               "\"DE\",\"directDomains\":[\"1\",\"a\",\"true\"],\"directApps\":[],\"bootConnect\":true}";
        // A country of the wrong type fails the whole read, so the valid autoConnect beside it is
        // lost too.
        QTest::newRow("numeric country") << "{\"country\":5,\"autoConnect\":true}" << false << "";
        QTest::newRow("list as text") << "{\"directApps\":\"x\"}" << false << "";
        // A null list counts as absent and keeps every other setting.
        QTest::newRow("null list")
            << "{\"directDomains\":null,\"autoConnect\":true}" << true
            << "{\"autoConnect\":true,\"startWithWindows\":false,\"startMinimized\":false,\"country\":null,"
               "\"directDomains\":[],\"directApps\":[],\"bootConnect\":true}";
    }
    void settingsReadRules() {
        QFETCH(QString, json);
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        try {
            const auto s = AppSettings::fromJson(Json::parse(json.toStdString()));
            // Reached only if reading did not throw. A row that expects rejection fails here, and
            // one that expects success fails in the catch block.
            QVERIFY(ok);
            QCOMPARE(QString::fromStdString(s.toJson().dump()), expected);
        } catch (const std::runtime_error&) {
            QVERIFY(!ok);
        }
    }

    void settingsCopyKeepsBootConnectAndClearCountryWins() {
        auto s = AppSettings::fromJson(
            Json::parse("{\"bootConnect\":false,\"country\":\"NL\",\"autoConnect\":true}"));
        // Both ways of changing the country are given at once, and clearing beats the new value
        // "DE". Fields not named in the call come over from s, including the false bootConnect
        // that differs from its default.
        const auto copy = s.copyWith({.country = QStringLiteral("DE"), .clearCountry = true});
        QCOMPARE(copy.country, std::nullopt);
        QCOMPARE(copy.bootConnect, false);
        QCOMPARE(copy.autoConnect, true);
        const auto moved = s.copyWith({.startMinimized = true, .country = QStringLiteral("DE")});
        QCOMPARE(moved.country, std::optional<QString>(QStringLiteral("DE")));
        QVERIFY(moved.startMinimized);
        QCOMPARE(s.country, std::optional<QString>(QStringLiteral("NL"))); // the original is untouched
    }

    void phasesAndNames() {
        QCOMPARE(name(VpnPhase::protected_), QStringLiteral("protected"));
        QCOMPARE(name(VpnPhase::freeOver), QStringLiteral("freeOver"));
        // The loop below casts each number from 0 to 11 to a phase, so it needs freeOver to be the
        // last one. A phase added after it would go unchecked.
        QCOMPARE(int(VpnPhase::freeOver), 11);
        QStringList stops;
        for (int i = 0; i <= int(VpnPhase::freeOver); ++i) {
            if (isAccountStop(VpnPhase(i))) {
                stops << name(VpnPhase(i));
            }
        }
        // The names come out in enum order, so moving a phase breaks this list even if the set of
        // stops is the same.
        QCOMPARE(stops,
                 (QStringList{"expired", "deleted", "keyReset", "trialUsed", "deviceLimit", "freeOver"}));
        QCOMPARE(name(NoticeKind::bypassLimit), QStringLiteral("bypassLimit"));
        QCOMPARE(pageTitle(AppPage::renew), QStringLiteral("Продлить подписку"));
        // A default-built state must already be fit to show: it has a network label and the phase
        // for no account.
        const ConnState initial;
        QCOMPARE(initial.network, std::optional<QString>(QStringLiteral("Сеть")));
        QCOMPARE(initial.phase, VpnPhase::noAccount);
    }

    void uiPrefsReadRules_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QStringList>("pushOff");
        QTest::addColumn<QString>("cursor");
        QTest::newRow("null visible")
            << QByteArray("{\"quietUpdateVisible\":null}") << true << QStringList{} << "";
        QTest::newRow("false visible")
            << QByteArray("{\"quietUpdateVisible\":false}") << false << QStringList{} << "";
        // Text where a list belongs gives an empty list here, whereas the app settings reject the
        // same mistake.
        QTest::newRow("pushOff text") << QByteArray("{\"pushOff\":\"news\"}") << true << QStringList{} << "";
        // Numbers are accepted where text is expected: 5 becomes "5" in the list and 17 becomes
        // "17" as the cursor.
        QTest::newRow("pushOff mixed") << QByteArray("{\"pushOff\":[\"news\",5],\"pushCursor\":17}") << true
                                       << QStringList{"news", "5"} << "17";
        QTest::newRow("null texts") << QByteArray("{\"pushCursor\":null,\"supportSeen\":null}") << true
                                    << QStringList{} << "";
        // An array at the top level, like text that is not JSON at all, loads as plain defaults.
        QTest::newRow("array file") << QByteArray("[1,2]") << true << QStringList{} << "";
        QTest::newRow("broken file") << QByteArray("{oops") << true << QStringList{} << "";
    }
    void uiPrefsReadRules() {
        QFETCH(QByteArray, file);
        QFETCH(bool, visible);
        QFETCH(QStringList, pushOff);
        QFETCH(QString, cursor);
        QTemporaryDir dir;
        const QString path = dir.filePath("ui.json");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
        // Closing flushes the buffered bytes, so load sees the full file.
        f.close();
        const auto p = UiPrefs::load(path);
        QCOMPARE(p.quietUpdateVisible, visible);
        QCOMPARE(p.pushOff, pushOff);
        QCOMPARE(p.pushCursor, cursor);
        QCOMPARE(p.supportSeen, QString());
        QVERIFY(!p.trayHintShown);
    }

    void uiPrefsRoundTripCompactInOrder() {
        QTemporaryDir dir;
        // Neither the file nor its folder exists yet: load must still return defaults, and the
        // folder must be made by the time save writes.
        UiPrefs p = UiPrefs::load(dir.filePath("sub/ui.json"));
        p.trayHintShown = true;
        p.pushOff = {"news"};
        p.quietUpdateAt = QDateTime(QDate(2026, 3, 1), QTime(9, 30, 5, 42));
        p.vpnDisclosed = true;
        QVERIFY(p.save());
        QFile f(dir.filePath("sub/ui.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // Pins the compact form without blanks and the milliseconds padded to three digits, 42 as
        // .042. The text after them is left open.
        QVERIFY(text.startsWith("{\"trayHintShown\":true,\"autostartMigrated\":false,\"supportSeen\":\"\","
                                "\"connectedReported\":false,\"quietUpdateAt\":\"2026-03-01T09:30:05.042"));
        QVERIFY(text.endsWith("\"pushOff\":[\"news\"],\"notifAsked\":false,\"vpnDisclosed\":true}"));
        const auto back = UiPrefs::load(dir.filePath("sub/ui.json"));
        // Equality here also needs the milliseconds to survive the trip through text.
        QCOMPARE(back.quietUpdateAt, p.quietUpdateAt);
        QVERIFY(back.trayHintShown && back.vpnDisclosed);

        // Without a path nothing is written and save still reports success.
        UiPrefs memoryOnly;
        memoryOnly.trayHintShown = true;
        QVERIFY(memoryOnly.save());

        // A path that cannot be written reports false.
        UiPrefs blocked = UiPrefs::load(dir.filePath("sub/ui.json/inside.json"));
        // sub/ui.json is a regular file by now, so it cannot act as the folder of inside.json.
        QVERIFY(!blocked.save());
    }
};

// The class with Q_OBJECT lives in a source file, so the generated moc code has to be included
// after it.
TORRELIN_TEST_MAIN(RecordsTest)
#include "records.moc"
