// The engine's update duty without an engine: when an install counts the VPN as on, when a look
// changes the offer, what an install answers when there is nothing to install, the resume mark
// of the run after an update, a failed look that keeps the offer, the first look that clears
// old downloads, and an install where no installer can start.

#include "core/engine/updateduty.h"
#include "core/engine/wording.h"

#include "support/async.h"
#include "support/closedport.h"
#include "support/fakeplatform.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;
using platform::FakePlatform;

namespace {

// The duty's clock stands still here, and the resume marks are dated relative to it, so an age
// such as 60 s is exact however slowly the test runs.
const QDateTime kNow(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);

// Two offers of one version come out equal unless the caller passes another sha256: the default is
// 64 times "a", and the address is built from the version alone.
UpdateInfo offerOf(const QString& version, const QString& sha256 = QString(64, QLatin1Char('a'))) {
    UpdateInfo info;
    info.version = version;
    info.sha256 = sha256;
    info.url = QStringLiteral("https://127.0.0.1/Torrelin-Setup-") + version + QStringLiteral(".exe");
    return info;
}

// What the duty sees of an engine, with a record of what it asked.
struct UpdateEngine {
    std::optional<UpdateInfo> offered;
    // Rises whenever the duty asks for the current offer. The tests use it as the sign that a look
    // began.
    int offeredReads = 0;
    int offers = 0;
    int publishes = 0;
    QList<std::optional<double>> progress;
    // Has two writers: a test may set it beforehand, and the duty sets it through holdStill. The
    // duty reads either one back through the closing callback.
    bool closing = false;
    bool inUse = false;
    int disconnects = 0;
    int reconnects = 0;

    // The callbacks capture this object's address, so it must stay in place and outlive the duty
    // that holds them.
    UpdateDuty::Host host() {
        UpdateDuty::Host h;
        h.now = [] { return kNow; };
        h.closing = [this] { return closing; };
        h.holdStill = [this](bool hold) { closing = hold; };
        h.vpnInUse = [this] { return inUse; };
        // The co_return is what makes this lambda a coroutine; it finishes without waiting for
        // anything, so an install could pass a disconnect at once.
        h.disconnect = [this]() -> QCoro::Task<void> {
            ++disconnects;
            co_return;
        };
        h.reconnect = [this] { ++reconnects; };
        h.offered = [this] {
            ++offeredReads;
            return offered;
        };
        h.offer = [this](std::optional<UpdateInfo> info, bool publish) {
            ++offers;
            // The offer is stored whether or not it is to be published; publishes counts only the
            // calls that asked for it.
            offered = std::move(info);
            publishes += publish ? 1 : 0;
        };
        h.progress = [this](std::optional<double> value) { progress << value; };
        return h;
    }
};

// A duty over a temporary data folder, the in-memory OS and update hosts that never answer.
struct UpdateRig {
    // The order of the members matters. Storage is built from the folder's path, and the duty,
    // declared last, is destroyed first, while the platform, the storage and the engine it works
    // with still exist.
    QTemporaryDir dir;
    FakePlatform os;
    Storage storage{dir.path()};
    UpdateEngine engine;
    std::unique_ptr<UpdateDuty> duty;

    UpdateRig() {
        UpdaterSettings settings;
        const QString host = QStringLiteral("127.0.0.1:") + QString::number(closedPort());
        settings.siteHost = host;
        settings.subHost = host;
        settings.appVersion = QStringLiteral("1.0.0");
        settings.userAgent = QStringLiteral("Torrelin/1.0.0");
        // Inside the temporary folder, so the clearing of old downloads works only on files the
        // test made.
        settings.downloadDir = dir.filePath(QStringLiteral("updates"));
        duty = std::make_unique<UpdateDuty>(std::make_unique<Updater>(os, settings), storage, engine.host());
    }
    // Must name the very file takeResume reads: otherwise the rows that expect true would fail,
    // and the written marks would stay behind.
    QString resumePath() const { return dir.filePath(QStringLiteral("resume.json")); }
};

} // namespace

class UpdateDutyTest : public QObject {
    Q_OBJECT

private slots:
    // An armed retry alone does not count as use, as the ready and expired rows show. It counts
    // only in the error phase, and there a service notice outweighs it.
    void vpnInUse_data() {
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<bool>("noticeError");
        QTest::addColumn<bool>("retryArmed");
        QTest::addColumn<bool>("inUse");
        QTest::newRow("protected") << VpnPhase::protected_ << false << false << true;
        QTest::newRow("bypass") << VpnPhase::bypass << false << false << true;
        QTest::newRow("connecting") << VpnPhase::connecting << false << false << true;
        QTest::newRow("ready") << VpnPhase::ready << false << true << false;
        QTest::newRow("error, retry armed") << VpnPhase::error << false << true << true;
        QTest::newRow("error, nothing armed") << VpnPhase::error << false << false << false;
        QTest::newRow("service notice, retry armed") << VpnPhase::error << true << true << false;
        QTest::newRow("expired") << VpnPhase::expired << false << true << false;
    }
    void vpnInUse() {
        QFETCH(VpnPhase, phase);
        QFETCH(bool, noticeError);
        QFETCH(bool, retryArmed);
        QFETCH(bool, inUse);
        // The qualified name is needed: inside the class, the plain name finds this test method
        // and hides the function under test. The same holds for the other tests named after their
        // function.
        QCOMPARE(torrelin::vpnInUse(phase, noticeError, retryArmed), inUse);
    }

    void offerChanged() {
        const auto a = offerOf(QStringLiteral("2.0.0"));
        // A copy, so version, sha256 and address stay equal and the notes are the only difference.
        auto sameFileNewNotes = a;
        sameFileNewNotes.notes = QStringLiteral("другие заметки");
        struct Case {
            const char* name;
            std::optional<UpdateInfo> shown, fresh;
            bool changed;
        };
        // The version and the file's hash decide. The last case keeps version 2.0.0 but replaces
        // 64 times "a" with 64 times "b", and that alone must count as a change.
        const QList<Case> cases = {
            {"nothing before or after", std::nullopt, std::nullopt, false},
            {"a first offer", std::nullopt, a, true},
            {"the offer withdrawn", a, std::nullopt, true},
            {"the same offer", a, a, false},
            {"only the notes differ", a, sameFileNewNotes, false},
            {"another version", a, offerOf(QStringLiteral("2.0.1")), true},
            {"the same version, another file", a,
             offerOf(QStringLiteral("2.0.0"), QString(64, QLatin1Char('b'))), true},
        };
        for (const Case& c : cases) {
            // The loop has no data tags, so the case's name is the message. The first failure
            // returns from the test, and the later cases do not run.
            QVERIFY2(torrelin::offerChanged(c.shown, c.fresh) == c.changed, c.name);
        }
    }

    // The rows fix the precedence: a failed look is reported first, then a refused update, and "up
    // to date" only when there was neither.
    void nothingToInstall_data() {
        QTest::addColumn<bool>("refusedAny");
        QTest::addColumn<QString>("lookFailure"); // empty: the look succeeded
        QTest::addColumn<QString>("answer");
        const QString launch = QStringLiteral("установщик не запустился");
        const QString offline = QStringLiteral("нет связи с сервером обновлений");
        const QString upToDate = updateAnswerText(UpdateAnswer::upToDate);
        QTest::newRow("up to date") << false << QString() << upToDate;
        QTest::newRow("the look failed") << false << offline << offline;
        QTest::newRow("the only update was refused here") << true << QString() << launch;
        QTest::newRow("refused, and the look failed too") << true << offline << offline;
    }
    void nothingToInstall() {
        QFETCH(bool, refusedAny);
        QFETCH(QString, lookFailure);
        QFETCH(QString, answer);
        // The column holds a plain string, so an empty one is turned into "no failure" here.
        const auto failure = lookFailure.isEmpty() ? std::nullopt : std::optional<QString>(lookFailure);
        QCOMPARE(torrelin::nothingToInstall(refusedAny, failure, QStringLiteral("установщик не запустился")),
                 answer);
    }

    // The rows bracket the accepted age without fixing its exact ends: 60 s old passes and 1200 s
    // does not, 30 s ahead passes and 120 s does not.
    void resumeMark_data() {
        QTest::addColumn<QString>("mark"); // empty: no mark at all
        QTest::addColumn<bool>("wanted");
        // Negative seconds lie in the past: at(-60) is dated 11:59:00 on the day of kNow.
        const auto at = [](qint64 secs) {
            return QStringLiteral("{\"connect\": true, \"at\": \"") +
                   kNow.addSecs(secs).toString(Qt::ISODateWithMs) + QStringLiteral("\"}");
        };
        QTest::newRow("no mark") << QString() << false;
        QTest::newRow("written a minute ago") << at(-60) << true;
        QTest::newRow("written 20 minutes ago") << at(-20 * 60) << false;
        QTest::newRow("30 s ahead (clock skew)") << at(30) << true;
        QTest::newRow("2 minutes ahead") << at(120) << false;
        QTest::newRow("connect false") << QStringLiteral("{\"connect\": false, \"at\": \"") +
                                              kNow.toString(Qt::ISODateWithMs) + QStringLiteral("\"}")
                                       << false;
        QTest::newRow("not JSON") << QStringLiteral("{connect") << false;
    }
    void resumeMark() {
        QFETCH(QString, mark);
        QFETCH(bool, wanted);
        UpdateRig rig;
        if (!mark.isEmpty()) {
            // The file is local to this block, so it is flushed and closed before takeResume reads
            // it.
            QFile file(rig.resumePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(mark.toUtf8());
        }
        QCOMPARE(rig.duty->takeResume(), wanted);
        // The mark is used up whatever it said: a second start does not reconnect again.
        QVERIFY(!QFile::exists(rig.resumePath()));
        QVERIFY(!rig.duty->takeResume());
    }

    void failedLookKeepsTheOffer() {
        UpdateRig rig;
        rig.engine.offered = offerOf(QStringLiteral("2.0.0"));
        const std::optional<UpdateInfo> answer = runTask(rig.duty->check());
        // Checked first, since a look that succeeded and changed nothing would also leave the
        // counts below at 0.
        QVERIFY(rig.duty->updater().lastError());
        QCOMPARE(answer, rig.engine.offered);
        // Even handing the engine the same offer again would count here, so the duty must not
        // touch it at all.
        QCOMPARE(rig.engine.offers, 0);
        QCOMPARE(rig.engine.publishes, 0);
    }

    void firstLookClearsOldDownloads_data() {
        QTest::addColumn<bool>("closing");
        QTest::newRow("running") << false;
        QTest::newRow("closing") << true;
    }
    void firstLookClearsOldDownloads() {
        QFETCH(bool, closing);
        UpdateRig rig;
        const QDir downloads(rig.duty->updater().downloadDir());
        QVERIFY(downloads.mkpath(QStringLiteral(".")));
        const QString old = downloads.filePath(QStringLiteral("Torrelin-Setup-0.9.0.exe"));
        const QString other = downloads.filePath(QStringLiteral("notes.txt"));
        // Empty files are enough, because the test tells them apart by name only.
        for (const QString& path : {old, other}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        rig.engine.closing = closing;
        QObject context;
        // With a period of an hour, only the first look can fall within the test.
        rig.duty->schedule(1ms, 1h, &context);
        passTimersDueWithin(1ms);
        if (!closing) {
            // Stopping before the look has begun could cancel it, and the old installer would then
            // still be there.
            QTRY_VERIFY(rig.engine.offeredReads > 0); // the look itself began
        }
        // The files are judged only after the schedule is stopped and launched work has ended, so
        // nothing is still deleting them.
        rig.duty->stop();
        awaitLaunchedWork();
        // The expected result is the closing flag itself: a running engine loses the old
        // installer, a closing one keeps it.
        QCOMPARE(QFile::exists(old), closing);
        QVERIFY(QFile::exists(other)); // only the installers' own names are ours to delete
        if (closing) {
            QCOMPARE(rig.engine.offeredReads, 0);
        }
    }

    void noInstallWhereNoInstallerStarts() {
        UpdateRig rig;
        rig.os.installersStart = false;
        // With the VPN in use and an offer at hand, an install that went on past the installer
        // check would have something to disconnect and fetch, which gives the zeros below their
        // meaning.
        rig.engine.inUse = true;
        rig.engine.offered = offerOf(QStringLiteral("2.0.0"));
        const std::optional<QString> answer = runTask(rig.duty->install());
        QCOMPARE(answer, std::optional<QString>(rig.duty->updater().launchFailure()));
        // Nothing was looked up, switched off or held.
        QCOMPARE(rig.engine.offeredReads, 0);
        QCOMPARE(rig.engine.disconnects, 0);
        QCOMPARE(rig.engine.reconnects, 0);
        // The holdStill callback writes this flag, so false means that no hold is left behind.
        QVERIFY(!rig.engine.closing);
        QVERIFY(!rig.duty->installing());
        QVERIFY(rig.engine.progress.isEmpty());
    }
};

TORRELIN_TEST_MAIN(UpdateDutyTest)
#include "updateduty.moc"
