#include "core/system/sysproxy.h"
#include "core/base/log.h"
#include "support/fakeplatform.h"
#include "support/testmain.h"

#include <QTemporaryDir>
#include <QUuid>

using namespace torrelin;

using platform::ConnectionProxy;
using platform::FakePlatform;
using platform::OsError;
using platform::OsStep;

namespace {

// The inner quotes are part of the value, since the path contains a space. Tests compare the
// RunOnce value with this whole string.
const QString kGuard = QStringLiteral("\"C:\\Program Files\\Torrelin\\Torrelin.exe\" --minimized");
// What serverString(1080, 1081) has to give: the first port serves both http and https, the second
// only socks. serverStringAndBypassAreExact() ties this literal to the code, so the other tests
// can compare with it.
const std::string kOurs = "http=127.0.0.1:1080;https=127.0.0.1:1080;socks=127.0.0.1:1081";
const std::string kBypass = "localhost;127.*;10.*;172.16.*;192.168.*;<local>";

// Lines the log received since the mark was placed.
class LogMark {
public:
    // Writes a unique id into the log, which outlives a single test, so that an earlier mark can't
    // be mistaken for this one. Create the mark before the call whose messages matter.
    LogMark() : _id(QUuid::createUuid().toString()) { torrelin::log.i(QStringLiteral("test"), _id); }
    // Scans the log tail and collects what follows the line ending with the id; the mark's own
    // line is left out because the flag is tested before it is set. If the id isn't in the tail
    // the list is empty, so has() gives false and warnings() gives 0.
    QStringList lines() const {
        const QStringList all = torrelin::log.tail();
        QStringList out;
        bool after = false;
        for (const QString& line : all) {
            if (after) {
                out << line;
            } else if (line.endsWith(_id)) {
                after = true;
            }
        }
        return out;
    }
    bool has(const QString& text) const {
        for (const QString& line : lines()) {
            if (line.endsWith(QStringLiteral(": ") + text)) {
                return true;
            }
        }
        return false;
    }
    int warnings() const {
        int n = 0;
        for (const QString& line : lines()) {
            // The two checks are joined by || before being added, so a line counts once at most.
            n += line.contains(QStringLiteral(" W proxy: ")) || line.contains(QStringLiteral(" E proxy: "));
        }
        return n;
    }

private:
    QString _id;
};

} // namespace

class SysProxyTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // init() replaces the fake, so settings and failures planted by one test don't reach the next.
    // It is passed twice to the SysProxy constructor because it fills both platform roles.
    std::unique_ptr<FakePlatform> _os;

    // Gives a new Storage over the same directory on each call, so the checks read what was
    // written to disk and share no Storage object with the SysProxy under test.
    Storage storage() const { return Storage(_dir->path()); }
    // Calling this again within a test acts as a restart: the new object starts with only the
    // state file and the fake's settings to go by.
    std::unique_ptr<SysProxy> make() {
        auto p = std::make_unique<SysProxy>(storage(), *_os, *_os);
        p->setGuardCommand(kGuard);
        return p;
    }
    std::optional<Json> state() const { return storage().readJson(SysProxy::kStateFile); }
    void writeState(const char* text) const { QVERIFY(storage().writeText(SysProxy::kStateFile, text)); }
    // Returns no value when the entry is missing, so !runOnce() means "not registered", which
    // differs from an entry holding an empty command.
    std::optional<std::string> runOnce() const {
        auto it = _os->runOnceValues.find(SysProxy::kRunOnceName);
        return it == _os->runOnceValues.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // Flags 3 are what the tests expect after a successful enable(). ours(1) is the same server
    // with the proxy switched off, used by restoreIfStale_data().
    static ConnectionProxy ours(std::uint32_t flags = 3) { return {flags, kOurs, kBypass}; }

private slots:
    // Qt Test runs this before each test function and also before each data row, so every row
    // starts with an empty directory and no state file.
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _os = std::make_unique<FakePlatform>();
    }

    void serverAndPattern_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("looksOurs");
        QTest::newRow("built") << SysProxy::serverString(10809, 10808) << true;
        QTest::newRow("other ports") << QStringLiteral(
                                            "http=127.0.0.1:1;https=127.0.0.1:22;socks=127.0.0.1:333")
                                     << true;
        // In Qt regular expressions a plain $ also matches just before a final line break, so a
        // pattern ended that way would accept this row.
        QTest::newRow("trailing line break")
            << SysProxy::serverString(1080, 1081) + QStringLiteral("\n") << false;
        QTest::newRow("no socks") << QStringLiteral("http=127.0.0.1:1080;https=127.0.0.1:1080") << false;
        QTest::newRow("another host")
            << QStringLiteral("http=10.0.0.1:1080;https=10.0.0.1:1080;socks=10.0.0.1:1") << false;
        QTest::newRow("extra entry") << SysProxy::serverString(1, 2) + QStringLiteral(";ftp=127.0.0.1:3")
                                     << false;
        QTest::newRow("no port") << QStringLiteral("http=127.0.0.1:;https=127.0.0.1:1;socks=127.0.0.1:2")
                                 << false;
        QTest::newRow("plain server") << QStringLiteral("proxy.corp:3128") << false;
    }
    void serverAndPattern() {
        QFETCH(QString, server);
        QFETCH(bool, looksOurs);
        QCOMPARE(SysProxy::looksOurs(server), looksOurs);
    }

    void serverStringAndBypassAreExact() {
        QCOMPARE(SysProxy::serverString(1080, 1081), QString::fromStdString(kOurs));
        QCOMPARE(make()->bypassList(), QString::fromStdString(kBypass));
    }

    // Values of the wrong type are read as absent or zero and don't fail the whole snapshot: the
    // text "1" gives enable 0 and a numeric server gives none, while the float 1.0 still counts as
    // 1.
    void snapshotJson_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("enable");
        QTest::addColumn<QString>("server"); // "<none>" for absent
        QTest::addColumn<int>("flags");      // -1 for absent
        QTest::newRow("full")
            << R"({"ProxyEnable":1,"ProxyServer":"p:1","ProxyOverride":"<local>","Flags":11})" << 1 << "p:1"
            << 11;
        QTest::newRow("float enable") << R"({"ProxyEnable":1.0,"ProxyServer":null})" << 1 << "<none>" << -1;
        QTest::newRow("text enable") << R"({"ProxyEnable":"1","Flags":"3"})" << 0 << "<none>" << -1;
        QTest::newRow("server not text")
            << R"({"ProxyEnable":0,"ProxyServer":5,"Flags":1})" << 0 << "<none>" << 1;
        QTest::newRow("empty") << "{}" << 0 << "<none>" << -1;
    }
    void snapshotJson() {
        QFETCH(QString, json);
        QFETCH(int, enable);
        QFETCH(QString, server);
        QFETCH(int, flags);
        const auto s = ProxySnapshot::fromJson(Json::parse(json.toStdString()));
        QCOMPARE(s.proxyEnable, enable);
        QCOMPARE(s.proxyServer.value_or(QStringLiteral("<none>")), server);
        QCOMPARE(s.flags ? int(*s.flags) : -1, flags);
        // Writing and reading back must lose nothing. The comparison starts from the parsed
        // snapshot, so it holds for the malformed rows as well.
        QCOMPARE(ProxySnapshot::fromJson(s.toJson()), s);
    }

    // The dumps are compared as text, so key order counts. An absent server or override is written
    // as null, whereas absent flags leave out the key altogether; that is how a snapshot with
    // unknown flags stays distinguishable from one with real flags.
    void snapshotJsonForm() {
        QCOMPARE(QString::fromStdString(ProxySnapshot::defaults().toJson().dump()),
                 QStringLiteral(R"({"ProxyEnable":0,"ProxyServer":null,"ProxyOverride":null,"Flags":1})"));
        ProxySnapshot s;
        s.proxyEnable = 1;
        s.proxyServer = QStringLiteral("p:1");
        QCOMPARE(QString::fromStdString(s.toJson().dump()),
                 QStringLiteral(R"({"ProxyEnable":1,"ProxyServer":"p:1","ProxyOverride":null})"));
    }

    // The full cycle with a reconnect in the middle. At the second enable() the current settings
    // are already ours, so saving them as the user's would lose proxy.corp:3128 for good.
    void enableTwiceThenDisableRestoresUsersSettings() {
        const ConnectionProxy users{11, "proxy.corp:3128", "*.corp;<local>"};
        _os->lan = users;
        auto proxy = make();
        QVERIFY(proxy->enable(1080, 1081));
        QCOMPARE(_os->lan, ours());
        QCOMPARE(runOnce(), kGuard.toStdString());
        QVERIFY(proxy->isOurs());
        QVERIFY(proxy->isOurs(1080, 1081));
        // With ports given, the whole pair has to match: here http is right and only the socks
        // port differs.
        QVERIFY(!proxy->isOurs(1080, 1082));

        auto saved = state();
        QVERIFY(saved);
        // The file keeps the server string that was set under "ours" and the previous settings
        // under "conns", keyed by connection name, with the LAN under the empty name.
        QCOMPARE((*saved)["ours"].get<std::string>(), kOurs);
        QCOMPARE(QString::fromStdString((*saved)["conns"].dump()),
                 QStringLiteral(R"({"":{"ProxyEnable":1,"ProxyServer":"proxy.corp:3128",)"
                                R"("ProxyOverride":"*.corp;<local>","Flags":11}})"));
        // The time has to parse as ISO with milliseconds and end in Z, meaning UTC, so it doesn't
        // depend on the local time zone.
        const QString savedAt = QString::fromStdString((*saved)["savedAt"].get<std::string>());
        QVERIFY(QDateTime::fromString(savedAt, Qt::ISODateWithMs).isValid());
        QVERIFY(savedAt.endsWith(u'Z'));
        QCOMPARE(QString::fromStdString(saved->begin().key()), QStringLiteral("ours"));

        // A reconnect on other ports: the user's settings must survive in the file.
        QVERIFY(proxy->enable(2080, 2081));
        QCOMPARE(_os->lan.server, SysProxy::serverString(2080, 2081).toStdString());
        QCOMPARE((*state())["conns"][""]["ProxyServer"].get<std::string>(), "proxy.corp:3128");

        // Counted just before disable(), because only the notifications that the restore adds are
        // of interest.
        const int notices = _os->notifications;
        LogMark mark;
        QVERIFY(proxy->disable());
        QCOMPARE(_os->lan, users);
        QVERIFY(_os->notifications > notices);
        QVERIFY(!storage().exists(SysProxy::kStateFile));
        QVERIFY(!runOnce());
        QVERIFY(mark.has(
            QStringLiteral("системный прокси возвращён как было (вкл=1 флаги=11 сервер=proxy.corp:3128)")));
        QVERIFY(!proxy->isOurs());
    }

    void enableLogsAndGuard() {
        _os->dialUp = {{"Home VPN", {}}, {"Мобильный", {}}};
        auto proxy = make();
        proxy->setGuardCommand(std::nullopt);
        // Planted so that the last check proves enable() removes an old entry when there is no
        // guard command, and doesn't merely refrain from writing one.
        _os->runOnceValues[SysProxy::kRunOnceName] = "stale";
        LogMark mark;
        QVERIFY(proxy->enable(1080, 1081));
        QVERIFY(mark.has(QStringLiteral("системный прокси включён → 127.0.0.1:1080 (+RAS: 2)")));
        QVERIFY(!runOnce()); // no guard command: nothing registered
    }

    // The current server is neither the string in the file nor anything looksOurs() accepts, so
    // there is nothing to give back. disable() still returns true and clears both the file and the
    // RunOnce entry: overwriting the new settings with the saved copy would undo a change made
    // since.
    void changedBySomeoneElseIsLeftAlone() {
        auto proxy = make();
        QVERIFY(proxy->enable(1080, 1081));
        QVERIFY(runOnce());
        const ConnectionProxy corporate{3, "gateway.corp:8080", "<local>"};
        _os->lan = corporate;
        const int notices = _os->notifications;
        LogMark mark;
        QVERIFY(proxy->disable());
        QCOMPARE(_os->lan, corporate);
        QVERIFY(mark.has(QStringLiteral("системный прокси уже не наш — не трогаю")));
        QCOMPARE(_os->notifications, notices); // nothing restored, nothing announced
        QVERIFY(!storage().exists(SysProxy::kStateFile));
        QVERIFY(!runOnce());
    }

    // Between the two clear cases: the server fits the looksOurs() pattern but isn't the string
    // named in the file. disable() then returns false and keeps the file, where a foreign server
    // would have made it return true and delete the file.
    void ourServerOnOtherPortsIsNotOursToRestore() {
        // The file names the strings that were set; another instance's ports are not ours to
        // restore, and while they look like ours the user's saved settings are kept.
        const ConnectionProxy users{3, "corp-proxy:3128", "<local>"};
        _os->lan = users;
        auto proxy = make();
        QVERIFY(proxy->enable(1080, 1081));
        const ConnectionProxy other{3, SysProxy::serverString(5000, 5001).toStdString(), kBypass};
        _os->lan = other;
        QVERIFY(!proxy->disable());
        QCOMPARE(_os->lan, other);
        QVERIFY(storage().exists(SysProxy::kStateFile));

        // The next start, with no core of ours running, gives the user's settings back.
        make()->restoreIfStale();
        // Ports 5000 and 5001 aren't those in the file, yet restoreIfStale() acts on them: at
        // start-up the pattern is enough.
        QCOMPARE(_os->lan, users);
        QVERIFY(!storage().exists(SysProxy::kStateFile));
    }

    // Whatever fails on the way, the user's own proxy comes back by the next disable or start.
    void usersProxySurvivesFailures_data() {
        QTest::addColumn<QString>("failure");
        QTest::newRow("first enable fails") << "first";
        QTest::newRow("second enable fails") << "second";
        QTest::newRow("second enable fails, then a restart") << "restart";
        QTest::newRow("state file unwritable") << "unsaved";
        QTest::newRow("settings unreadable at disable") << "unreadable";
    }
    // Each branch plants its failure and checks what must hold at that moment. The common ending
    // then lifts the failures, retries by disable() or by a fresh start, and expects the same
    // result for all rows: the user's settings back, no state file and no RunOnce entry.
    void usersProxySurvivesFailures() {
        QFETCH(QString, failure);
        const ConnectionProxy users{3, "corp-proxy:3128", "<local>"};
        _os->lan = users;
        Storage store = storage();
        // Shared by pointer so the test can turn the failure on and off after the renamer has been
        // handed over; any copy of the callable sees the same flag.
        const auto renameFails = std::make_shared<bool>(false);
        store.setRenamer([renameFails](const QString& from, const QString& to, QString& error) {
            if (*renameFails) {
                error = QStringLiteral("locked");
                return false;
            }
            return Storage::renameReplacing(from, to, error);
        });
        // Built by hand because make() would use a Storage without the failing renamer.
        SysProxy proxy(store, *_os, *_os);
        proxy.setGuardCommand(kGuard);
        // Both ways in have to be refused. With only the WinINet call failing, enable() would
        // write to the registry and succeed, as wininetRefusingLanFallsBackToRegistry() shows.
        const auto refuseWrites = [this] {
            _os->failOn(FakePlatform::Call::set, OsError{OsStep::write, "InternetSetOption", 87, {}});
            _os->failOn(FakePlatform::Call::writeRegistry, OsError{OsStep::open, "RegOpenKeyEx", 5, {}});
        };

        if (failure == u"first") {
            refuseWrites();
            QVERIFY(!proxy.enable(1080, 1081));
        } else if (failure == u"second" || failure == u"restart") {
            QVERIFY(proxy.enable(1080, 1081));
            refuseWrites(); // the core moved to another pair; the switch to it is refused
            QVERIFY(!proxy.enable(2080, 2081));
            // The system still has the first pair although the last enable() asked for 2080 and
            // 2081. The later restore therefore has to recognise 1080/1081 as ours, or the user's
            // proxy would never come back.
            QCOMPARE(_os->lan, ours());
        } else if (failure == u"unsaved") {
            *renameFails = true;
            // A directory in the file's place makes even the direct write fail.
            QVERIFY(QDir(_dir->path()).mkdir(SysProxy::kStateFile));
            QVERIFY(!proxy.enable(1080, 1081));
            // Tells a refusal caused by the missing saved copy from a failure to switch the
            // settings.
            QVERIFY(proxy.lastEnableUnsaved());
            QCOMPARE(_os->lan, users); // nothing switched without the saved copy
            QVERIFY(!runOnce());
            *renameFails = false;
            // The directory has to go before the common ending, which checks that nothing exists
            // under the state file's name.
            QVERIFY(QDir(_dir->path()).rmdir(SysProxy::kStateFile));
        } else if (failure == u"unreadable") {
            QVERIFY(proxy.enable(1080, 1081));
            _os->failOn(FakePlatform::Call::query);
            _os->failOn(FakePlatform::Call::readRegistry);
            // With neither source readable, disable() can't tell whether the proxy is still ours,
            // so it reports failure and keeps the file and the guard for another attempt.
            QVERIFY(!proxy.disable());
            QVERIFY(storage().exists(SysProxy::kStateFile));
            QVERIFY(runOnce());
        }
        _os->clearFailures();

        if (failure == u"restart") {
            // The new object knows nothing of the failed second enable() beyond what the file
            // says.
            make()->restoreIfStale();
        } else {
            QVERIFY(proxy.disable());
        }
        QCOMPARE(_os->lan, users);
        QVERIFY(!storage().exists(SysProxy::kStateFile));
        QVERIFY(!runOnce());
    }

    // This form has a single snapshot at the top level, with no "ours" and no "conns". It is taken
    // as the LAN's settings, and its null override comes back as no bypass list, not as an empty
    // one.
    void olderSingleSnapshotFileRestoredAsLan() {
        writeState(R"({"ProxyEnable":1,"ProxyServer":"old.proxy:80","ProxyOverride":null,"Flags":3})");
        _os->lan = ours();
        auto proxy = make();
        QVERIFY(proxy->disable());
        QCOMPARE(_os->lan, (ConnectionProxy{3, "old.proxy:80", std::nullopt}));
        QVERIFY(!storage().exists(SysProxy::kStateFile));
    }

    void olderFileKeptByEnable() {
        writeState(R"({"ProxyEnable":1,"ProxyServer":"old.proxy:80","ProxyOverride":null,"Flags":3})");
        _os->lan = ours();
        auto proxy = make();
        QVERIFY(proxy->enable(1080, 1081));
        QCOMPARE((*state())["conns"][""]["ProxyServer"].get<std::string>(), "old.proxy:80");
    }

    // The text breaks off in the middle of a string and can't be parsed, so the user's settings
    // are lost. The proxy is still recognised as ours by its pattern and is replaced by the
    // defaults, which beats leaving the system pointed at a local port.
    void damagedStateFileStillRestoresOurProxy() {
        writeState("{\"ours\": \"http=127.0.0.1:1080;https=");
        _os->lan = ours();
        auto proxy = make();
        QVERIFY(proxy->disable());
        QCOMPARE(_os->lan, (ConnectionProxy{1, std::nullopt, std::nullopt}));
        QVERIFY(!storage().exists(SysProxy::kStateFile));
    }

    void wininetRefusingLanFallsBackToRegistry() {
        const ConnectionProxy users{1, "user.proxy:8080", "<local>"};
        _os->lan = users;
        // The last argument limits the failure to one connection, and the empty name is the LAN,
        // as in the state file.
        _os->failOn(FakePlatform::Call::set, OsError{OsStep::write, "InternetSetOption", 87, {}}, "");
        auto proxy = make();
        LogMark mark;
        QVERIFY(proxy->enable(1080, 1081));
        QVERIFY(mark.has(QStringLiteral("InternetSetOption(LAN): ошибка 87")));
        QVERIFY(mark.has(QStringLiteral("WinINet не принял настройки — пишу в реестр напрямую")));
        QCOMPARE(_os->lan.server, kOurs);
        // Only the proxy bit is checked, not the full flags, because the registry route knows
        // whether the proxy is on but not the other flags.
        QVERIFY(_os->lan.flags & platform::kProxyTypeProxy);
        QCOMPARE(runOnce(), kGuard.toStdString());

        QVERIFY(proxy->disable());
        QCOMPARE(_os->lan.server, users.server);
        QCOMPARE(_os->lan.bypass, users.bypass);
        // The WinINet failure is still in force, so the restore also goes through the registry.
        // The user's flags were 1, so the proxy must end switched off even though its server text
        // is back.
        QVERIFY(!(_os->lan.flags & platform::kProxyTypeProxy));
        QVERIFY(!storage().exists(SysProxy::kStateFile));
    }

    void registryClosedToo() {
        _os->failOn(FakePlatform::Call::set, OsError{OsStep::write, "InternetSetOption", 87, {}}, "");
        _os->failOn(FakePlatform::Call::writeRegistry, OsError{OsStep::open, "RegOpenKeyEx", 5, {}});
        auto proxy = make();
        LogMark mark;
        QVERIFY(!proxy->enable(1080, 1081));
        QVERIFY(mark.has(QStringLiteral("RegOpenKeyEx: код 5")));
        QVERIFY(mark.has(QStringLiteral("не удалось включить системный прокси")));
        // The guard is registered only for a proxy that was really switched on.
        QVERIFY(!runOnce());
        // Saved before the attempt, so a later disable or start-up can still clean up.
        QVERIFY(storage().exists(SysProxy::kStateFile));
    }

    void missingWininetUsesRegistryAndSaysSoOnce() {
        const ConnectionProxy users{3, "user.proxy:8080", std::nullopt};
        _os->lan = users;
        _os->wininetMissing = true;
        auto proxy = make();
        LogMark mark;
        QVERIFY(proxy->enable(1080, 1081));
        QCOMPARE(_os->lan.server, kOurs);
        // Saved from the registry: no flags known.
        QCOMPARE(QString::fromStdString((*state())["conns"][""].dump()),
                 QStringLiteral(R"({"ProxyEnable":1,"ProxyServer":"user.proxy:8080","ProxyOverride":null})"));
        QVERIFY(proxy->disable());
        QCOMPARE(_os->lan.server, users.server);
        // The mark covers both enable() and disable(). Each needs the library, yet its absence may
        // be reported only once.
        int loadLines = 0;
        for (const QString& line : mark.lines()) {
            loadLines += line.contains(QStringLiteral("wininet.dll недоступна: "));
        }
        QCOMPARE(loadLines, 1);
    }

    void noDialUpLibraryGivesLanOnlyWithoutWarnings() {
        _os->rasapiMissing = true;
        // An entry exists but can't be reached without the library; it is here to show that it
        // stays untouched.
        _os->dialUp = {{"Office VPN", {1, std::nullopt, std::nullopt}}};
        auto proxy = make();
        LogMark mark;
        QVERIFY(proxy->enable(1080, 1081));
        QCOMPARE(_os->lan, ours());
        QCOMPARE(_os->dialUp[0].second, (ConnectionProxy{1, std::nullopt, std::nullopt}));
        QVERIFY(mark.has(QStringLiteral("системный прокси включён → 127.0.0.1:1080")));
        QVERIFY(proxy->disable());
        // A system without the dial-up library counts as normal and must not produce a warning,
        // unlike a listing that fails.
        QCOMPARE(mark.warnings(), 0);
        QVERIFY(!state());
    }

    // Failing to list the dial-up entries costs only those entries: the error is logged, enable()
    // still succeeds for the LAN and the entry gets no server.
    void dialUpListingFailureIsLogged() {
        _os->dialUp = {{"Office VPN", {}}};
        _os->failOn(FakePlatform::Call::dialUpEntries, OsError{OsStep::call, "RasEnumEntries", 632, {}});
        auto proxy = make();
        LogMark mark;
        QVERIFY(proxy->enable(1080, 1081));
        QVERIFY(mark.has(QStringLiteral("RasEnumEntries: код 632")));
        QVERIFY(!_os->dialUp[0].second.server);
    }

    void everyDialUpEntrySetAndRestored() {
        // Three different sets of settings, so that a restore which mixed up the connections would
        // show.
        const ConnectionProxy lan{1, std::nullopt, std::nullopt};
        const ConnectionProxy home{3, "home.proxy:3128", "<local>"};
        const ConnectionProxy mobile{9, std::nullopt, std::nullopt};
        _os->lan = lan;
        _os->dialUp = {{"Home VPN", home}, {"Мобильный интернет", mobile}};
        auto proxy = make();
        QVERIFY(proxy->enable(1080, 1081));
        for (const auto& [name, settings] : _os->dialUp) {
            QCOMPARE(settings, ours());
        }
        QStringList keys;
        // Copied to a local variable because items() refers to the object it is called on, and the
        // optional returned by state() would not outlive the loop header.
        const Json saved = *state();
        for (const auto& [key, value] : saved["conns"].items()) {
            keys << QString::fromStdString(key);
        }
        QCOMPARE(keys, (QStringList{"", "Home VPN", "Мобильный интернет"}));

        QVERIFY(proxy->disable());
        QCOMPARE(_os->lan, lan);
        QCOMPARE(_os->dialUp[0].second, home);
        QCOMPARE(_os->dialUp[1].second, mobile);
    }

    // The result of enable() and disable() depends on the LAN. A dial-up entry that refuses is
    // logged and passed over, and the entries after it are still handled: "Broken" comes first,
    // and "Fine" is set and restored all the same.
    void dialUpFailuresDoNotChangeTheResult() {
        _os->dialUp = {{"Broken", {}}, {"Fine", {}}};
        _os->failOn(FakePlatform::Call::set, OsError{OsStep::write, "InternetSetOption", 87, {}}, "Broken");
        auto proxy = make();
        LogMark mark;
        QVERIFY(proxy->enable(1080, 1081));
        QVERIFY(mark.has(QStringLiteral("InternetSetOption(RAS): ошибка 87")));
        QVERIFY(mark.has(QStringLiteral("RAS-подключение: прокси не установлен")));
        QCOMPARE(_os->dialUp[1].second, ours());
        // Make it look ours so the restore is attempted, and refused.
        _os->dialUp[0].second = ours();
        QVERIFY(proxy->disable());
        QVERIFY(mark.has(QStringLiteral("RAS-подключение: прокси не возвращён")));
        QCOMPARE(_os->dialUp[1].second, (ConnectionProxy{1, std::nullopt, std::nullopt}));
    }

    // When flags are missing they are derived from ProxyEnable: 1 gives flags 3 and 0 gives flags
    // 1, while the log shows "?" because nothing was saved. An entry that isn't an object becomes
    // the default snapshot, which does carry flags 1, so there the log shows 1.
    void savedWithoutFlags_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("logged");
        QTest::newRow("enabled") << R"({"ProxyEnable":1,"ProxyServer":"p:1","ProxyOverride":null})" << 3
                                 << "системный прокси возвращён как было (вкл=1 флаги=? сервер=p:1)";
        QTest::newRow("disabled") << R"({"ProxyEnable":0,"ProxyServer":null,"ProxyOverride":null})" << 1
                                  << "системный прокси возвращён как было (вкл=0 флаги=? сервер=—)";
        QTest::newRow("not an object")
            << "\"garbage\"" << 1 << "системный прокси возвращён как было (вкл=0 флаги=1 сервер=—)";
    }
    void savedWithoutFlags() {
        QFETCH(QString, entry);
        QFETCH(int, flags);
        QFETCH(QString, logged);
        // The result is valid JSON with a server string that matches, so only the entry itself is
        // odd, for example {"ours":"…","conns":{"":"garbage"}}.
        writeState(qPrintable(
            QStringLiteral(R"({"ours":"%1","conns":{"":%2}})").arg(QString::fromStdString(kOurs), entry)));
        _os->lan = ours();
        auto proxy = make();
        LogMark mark;
        QVERIFY(proxy->disable());
        QCOMPARE(int(_os->lan.flags), flags);
        QVERIFY(mark.has(logged));
    }

    // Deleting the file or the guard after a failed restore would leave nothing to restore from.
    // Both stay, and the same object can try again once the system accepts writes.
    void failedRestoreKeepsTheFile() {
        auto proxy = make();
        QVERIFY(proxy->enable(1080, 1081));
        _os->failOn(FakePlatform::Call::set);
        _os->failOn(FakePlatform::Call::writeRegistry, OsError{OsStep::write, "RegSetValueEx", 5, {}});
        LogMark mark;
        QVERIFY(!proxy->disable());
        QVERIFY(mark.has(QStringLiteral("не удалось вернуть системный прокси")));
        QVERIFY(storage().exists(SysProxy::kStateFile));
        QVERIFY(runOnce());

        _os->clearFailures();
        QVERIFY(proxy->disable());
        QCOMPARE(_os->lan, (ConnectionProxy{1, std::nullopt, std::nullopt}));
    }

    void unreadableSettingsKeepTheSavedState() {
        // The user's own proxy is saved; then neither WinINet nor the registry can be read.
        _os->lan = {3, std::string("corp.example:3128"), std::string("<local>")};
        auto proxy = make();
        QVERIFY(proxy->enable(1080, 1081));
        _os->failOn(FakePlatform::Call::query);
        _os->failOn(FakePlatform::Call::readRegistry);
        // Settings that can't be read must not be treated like settings changed by someone else,
        // which would delete the saved copy.
        QVERIFY(!proxy->disable());
        QVERIFY(storage().exists(SysProxy::kStateFile));
        QVERIFY(runOnce());

        // The next attempt that can read puts the user's proxy back.
        _os->clearFailures();
        QVERIFY(proxy->disable());
        QCOMPARE(_os->lan, (ConnectionProxy{3, std::string("corp.example:3128"), std::string("<local>")}));
        QVERIFY(!storage().exists(SysProxy::kStateFile));
    }

    void restoreIfStale_data() {
        QTest::addColumn<bool>("crashedRun");
        QTest::addColumn<ConnectionProxy>("lanAtStart");
        QTest::addColumn<ConnectionProxy>("lanAfter");
        QTest::addColumn<bool>("warned");
        const ConnectionProxy users{3, "user.proxy:8080", "<local>"};
        QTest::newRow("crash while connected") << true << ours() << users << true;
        // The warning speaks of what was found at start, not of what was changed: the leftover
        // file is enough to raise it, but the user's newer settings stay and only the file goes.
        QTest::newRow("file left, user changed it since") << true << ConnectionProxy{1, "x:1", std::nullopt}
                                                          << ConnectionProxy{1, "x:1", std::nullopt} << true;
        // Without a file the earlier settings are unknown, so our dead proxy gives way to the
        // defaults.
        QTest::newRow("no file, our proxy on")
            << false << ours() << ConnectionProxy{1, std::nullopt, std::nullopt} << true;
        // A proxy that is switched off harms nobody, so neither the settings nor the log are
        // touched, although the server is ours.
        QTest::newRow("no file, our server but off") << false << ours(1) << ours(1) << false;
        QTest::newRow("nothing of ours") << false << users << users << false;
    }
    void restoreIfStale() {
        QFETCH(bool, crashedRun);
        QFETCH(ConnectionProxy, lanAtStart);
        QFETCH(ConnectionProxy, lanAfter);
        QFETCH(bool, warned);
        // These are what the crashed run saves as the user's settings. They have to be in place
        // before its enable(), and lanAtStart replaces them afterwards.
        _os->lan = {3, "user.proxy:8080", "<local>"};
        if (crashedRun) {
            auto previous = make();
            QVERIFY(previous->enable(1080, 1081));
            // The process dies here: no disable.
        }
        _os->lan = lanAtStart;
        auto proxy = make();
        LogMark mark;
        proxy->restoreIfStale();
        QCOMPARE(_os->lan, lanAfter);
        QCOMPARE(
            mark.has(QStringLiteral("найден прокси прошлого запуска без работающего ядра — восстанавливаю")),
            warned);
        QVERIFY(!storage().exists(SysProxy::kStateFile));
    }

    // The state file decides whether there is anything to guard. While it exists, updateGuard()
    // brings the RunOnce entry in line with the current command: a new path replaces the old one,
    // and no command removes it.
    void updateGuard() {
        auto proxy = make();
        proxy->updateGuard();
        QVERIFY(!runOnce()); // no state file: nothing of ours to guard

        QVERIFY(proxy->enable(1080, 1081));
        proxy->setGuardCommand(QStringLiteral("\"D:\\Torrelin.exe\" --minimized"));
        proxy->updateGuard();
        QCOMPARE(runOnce(), std::string("\"D:\\Torrelin.exe\" --minimized"));
        proxy->setGuardCommand(std::nullopt);
        proxy->updateGuard();
        QVERIFY(!runOnce());
    }

    // The guard is an extra: enable() still succeeds when it can't be registered. The step is
    // passed as an int so the column needs no metatype of its own, and it decides the wording,
    // since only a failed write adds "запись".
    void runOnceFailuresAreLogged_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("logged");
        QTest::newRow("open") << int(OsStep::open) << "RunOnce: код 5";
        QTest::newRow("write") << int(OsStep::write) << "RunOnce: запись, код 5";
    }
    void runOnceFailuresAreLogged() {
        QFETCH(int, step);
        QFETCH(QString, logged);
        _os->failOn(FakePlatform::Call::setRunOnce, OsError{OsStep(step), "Reg", 5, {}});
        auto proxy = make();
        LogMark mark;
        QVERIFY(proxy->enable(1080, 1081));
        QVERIFY(mark.has(logged));
    }

    // Saving comes before switching. Storage has two ways to write, renaming and writing directly,
    // and both are blocked here; enable() then has to give up with the user's settings untouched.
    void stateWriteFailureIsLoggedAndNothingSwitched() {
        const ConnectionProxy users{3, "corp-proxy:3128", "<local>"};
        _os->lan = users;
        Storage broken(_dir->path());
        broken.setRenamer([](const QString&, const QString&, QString& error) {
            error = QStringLiteral("locked");
            return false;
        });
        // A directory in the file's place makes even the direct write fail.
        QVERIFY(QDir(_dir->path()).mkdir(SysProxy::kStateFile));
        SysProxy proxy(broken, *_os, *_os);
        LogMark mark;
        QVERIFY(!proxy.enable(1080, 1081));
        QVERIFY(mark.has(QStringLiteral("не удалось сохранить прежние настройки прокси")));
        QVERIFY(mark.has(QStringLiteral("не удалось включить системный прокси")));
        QCOMPARE(_os->lan, users);
    }

    // The failures add up. First WinINet alone fails and the registry gives the same server
    // without flags; then the registry fails too, and current() returns no value, not an empty
    // snapshot.
    void currentFallsBackToRegistry() {
        _os->lan = {3, "p:1", "<local>"};
        auto proxy = make();
        QCOMPARE(proxy->current()->flags, std::optional<std::uint32_t>(3));
        _os->failOn(FakePlatform::Call::query);
        const auto fromRegistry = proxy->current();
        QVERIFY(fromRegistry);
        QCOMPARE(fromRegistry->proxyEnable, 1);
        QCOMPARE(fromRegistry->proxyServer, QStringLiteral("p:1"));
        QVERIFY(!fromRegistry->flags);
        _os->failOn(FakePlatform::Call::readRegistry);
        QVERIFY(!proxy->current());
    }
};

// The class with Q_OBJECT lives in a .cpp file, so the generated moc code has to be included here,
// after the class definition.
TORRELIN_TEST_MAIN(SysProxyTest)
#include "sysproxy.moc"
