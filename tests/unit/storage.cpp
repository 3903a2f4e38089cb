/*
 * Runs Storage against real files in temporary folders and judges the result from outside, by raw
 * bytes, mode bits and log lines, instead of trusting what Storage reports about itself. The raw
 * helpers go around Storage, so a test can plant content that Storage would not write and see
 * exactly what it did write. A replaceable rename step lets tests play a locked target, and one
 * test starts this same program again under strace to watch the order of system calls. The
 * process-wide log is shared by all tests, so a check on it has to count from a known point or
 * look at the newest line.
 */
#include "core/base/storage.h"
#include "core/base/log.h"

#include "support/testmain.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>

using namespace torrelin;
using namespace std::chrono_literals;

namespace {

// Creates the parent folder first, so a nested path such as cache/sub.json works whether or not
// ensure() has run. The QFile destructor closes and flushes the file, so the bytes are on hand for
// the next reader. QVERIFY returns from this helper only; the calling test carries on, with the
// failure recorded.
void writeRaw(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that cannot be opened gives the same empty array as an empty file. The strace test relies
// on this to treat a trace that was never written like one without content.
QByteArray readRaw(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file's mode bits (rwx for owner, group, others), as `ls -l` shows them.
int modeOf(const QString& path) {
    // A path that does not exist reports perms::unknown, which masks to 07777 and so matches
    // neither 0700 nor 0600: a file that was never written fails the row.
    return int(std::filesystem::status(path.toStdString()).permissions() & std::filesystem::perms::mask);
}

// The tail holds lines from earlier tests and rows as well, so the absolute count means little;
// callers take it before and after a step and compare the difference.
int warningsAbout(const QString& needle) {
    int n = 0;
    for (const auto& line : torrelin::log.tail()) {
        n += line.contains(needle) ? 1 : 0;
    }
    return n;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once for each row.
class StorageTest : public QObject {
    Q_OBJECT

private slots:
    // The data folder and what it holds are the user's alone, also where an earlier version
    // left the folders open to everyone.
    void filesAndFoldersOnlyForTheUser_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("mode");
        // The empty name stands for the data folder itself. Modes are octal literals: 0700 for
        // folders, which need the x bit to be entered, 0600 for files.
        QTest::newRow("data folder") << "" << 0700;
        QTest::newRow("logs") << "logs" << 0700;
        QTest::newRow("run") << "run" << 0700;
        QTest::newRow("cache") << "cache" << 0700;
        QTest::newRow("account") << "account.json" << 0600;
        QTest::newRow("subscription cache") << "cache/sub.json" << 0600;
        QTest::newRow("core configuration") << "run/xray-main.json" << 0600;
        QTest::newRow("settings") << "settings.json" << 0600;
        QTest::newRow("log") << "logs/app.log" << 0600;
    }
    void filesAndFoldersOnlyForTheUser() {
#ifdef Q_OS_WIN
        QSKIP("Windows keeps access in the profile folder's ACL; files have no modes to check");
#endif
        QFETCH(QString, name);
        QFETCH(int, mode);
        QTemporaryDir tmp;
        // A subfolder is used because QTemporaryDir already creates its own folder for the owner
        // alone; checking that one would pass without Storage doing anything.
        const QString base = tmp.filePath(QStringLiteral("Torrelin"));
        // The base and logs folders exist beforehand with mode 0755, set explicitly so that the
        // umask has no say. They test tightening of old folders, while run and cache do not exist
        // yet and test creation.
        for (const QString& dir : {base, base + QStringLiteral("/logs")}) {
            QVERIFY(QDir().mkpath(dir));
            std::filesystem::permissions(dir.toStdString(), std::filesystem::perms(0755));
        }
        Storage storage(base);
        storage.ensure();
        // Each row performs all the writes in a fresh folder and then checks a single path, so the
        // rows do not depend on each other.
        QVERIFY(storage.saveSubUrl(QStringLiteral("https://svc.test/sub/KEY")));
        QVERIFY(
            storage.saveSubCache(CachedSub{QStringLiteral("vless://x"), {}, QDateTime::currentDateTime()}));
        QVERIFY(storage.writeJson(QStringLiteral("run/xray-main.json"), Json::object()));
        QVERIFY(storage.saveSettings(AppSettings{}));
        // A separate AppLog is attached here, so the process-wide log that other tests read is not
        // redirected into this temporary folder.
        AppLog log;
        log.attach(storage.logsDir());
        log.i(QStringLiteral("test"), QStringLiteral("line"));
        // Compared as octal text, so a failure prints 755 against 700 and not 493 against 448.
        QCOMPARE(QString::number(modeOf(storage.path(name)), 8), QString::number(mode, 8));
    }

    void damagedFilesReadAsDefaults_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("warns");
        // Content that is blank, or valid JSON of another shape, gives defaults without a word;
        // only broken JSON and a field of the wrong type are worth a warning.
        QTest::newRow("white space") << QByteArray(" \n\t ") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("array") << QByteArray("[1,2]") << false;
        QTest::newRow("not json") << QByteArray("{\"autoConnect\": tru") << true;
        // One wrong field makes the whole file read as defaults: the result must equal
        // AppSettings{}, autoConnect included, although its own value here is of the right type.
        QTest::newRow("wrong type") << QByteArray("{\"country\": 5, \"autoConnect\": true}") << true;
    }
    void damagedFilesReadAsDefaults() {
        QFETCH(QByteArray, content);
        QFETCH(bool, warns);
        QTemporaryDir dir;
        Storage storage(dir.path());
        writeRaw(storage.path("settings.json"), content);
        const int before = warningsAbout(QStringLiteral(" W storage: "));
        QCOMPARE(storage.loadSettings(), AppSettings{});
        QCOMPARE(warningsAbout(QStringLiteral(" W storage: ")) - before, warns ? 1 : 0);
        QVERIFY(storage.exists("settings.json")); // a damaged file is left for inspection
    }

    void settingsRoundTripPrettyInOrder() {
        QTemporaryDir dir;
        Storage storage(dir.path());
        // copyWith changes just the two named fields; the others keep their defaults, which is why
        // the expected text below shows a null country and bootConnect as true.
        auto s = AppSettings{}.copyWith({.autoConnect = true, .directDomains = QStringList{"ya.ru"}});
        QVERIFY(storage.saveSettings(s));
        QCOMPARE(storage.loadSettings(), s);
        // Comparing whole bytes pins what a load cannot show: the order of the keys, the one-space
        // indent, null written out for an unset country, [] for an empty list, and no newline at
        // the end.
        QCOMPARE(
            readRaw(storage.path("settings.json")),
            QByteArray(
                "{\n \"autoConnect\": true,\n \"startWithWindows\": false,\n \"startMinimized\": false,\n"
                " \"country\": null,\n \"directDomains\": [\n  \"ya.ru\"\n ],\n \"directApps\": [],\n"
                " \"bootConnect\": true\n}"));
    }

    void renameThatKeepsFailingStillLeavesTheRightContent() {
        QTemporaryDir dir;
        Storage storage(dir.path());
        // The old content has to be there first, so that a write which silently did nothing would
        // be caught by reading "old" back.
        QVERIFY(storage.writeText("a.json", "old"));
        int attempts = 0;
        storage.setRenamer([&](const QString&, const QString&, QString& error) {
            ++attempts;
            error = QStringLiteral("locked");
            return false;
        });
        // Every rename is refused, yet the write must succeed: after three tries the content has
        // to reach the target without the renamer, and the temporary file has to be gone.
        QVERIFY(storage.writeText("a.json", "new"));
        QCOMPARE(attempts, 3);
        QCOMPARE(readRaw(storage.path("a.json")), QByteArray("new"));
        QVERIFY(!QFile::exists(storage.path("a.json.tmp")));

        // A lock that clears on the second try goes through the rename.
        attempts = 0;
        // The first call stops at the comparison (1 >= 2 is false) and touches no file; the second
        // goes on to the real rename. Hence exactly two attempts, with no third after a success.
        storage.setRenamer([&](const QString& from, const QString& to, QString& error) {
            return ++attempts >= 2 && Storage::renameReplacing(from, to, error);
        });
        QVERIFY(storage.writeText("a.json", "newer"));
        QCOMPARE(attempts, 2);
        QCOMPARE(readRaw(storage.path("a.json")), QByteArray("newer"));
        QVERIFY(!QFile::exists(storage.path("a.json.tmp")));
    }

    // Closes both ways to the target: the renamer refuses, and a directory of that name cannot be
    // opened for writing as a file. Only then may writeText return false.
    void unwritableTargetReportsFalseAndLeavesNoTemporary() {
        QTemporaryDir dir;
        Storage storage(dir.path());
        QDir().mkpath(storage.path("taken.json")); // a directory where the file should go
        storage.setRenamer([](const QString&, const QString&, QString& error) {
            error = QStringLiteral("locked");
            return false;
        });
        QVERIFY(!storage.writeText("taken.json", "x"));
        QVERIFY(!QFile::exists(storage.path("taken.json.tmp")));
        // Reads the newest line of the shared log, so the warning must be the last thing logged by
        // the failed write, and it must name the path as the caller gave it.
        QVERIFY(torrelin::log.tail().last().contains(QStringLiteral("W storage: не записать taken.json")));
    }

    void dataReachesTheDiskBeforeTheRename() {
        // Watched from outside: this same test, run again under strace, does the write.
        const QString childDir = qEnvironmentVariable("TORRELIN_STORAGE_WRITE_DIR");
        // The variable is set only for the child process started below. Without this early return
        // the child would start strace on itself again and never get to the write.
        if (!childDir.isEmpty()) {
            QVERIFY(Storage(childDir).saveSettings(AppSettings{}));
            return;
        }
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (strace.isEmpty()) {
            QSKIP("strace is not installed");
        }
        QTemporaryDir dir;
        const QString trace = dir.filePath("trace.txt");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TORRELIN_STORAGE_WRITE_DIR", dir.filePath("data"));
        // LeakSanitizer refuses to run under ptrace; the sanitizer build would fail the child.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        // Inherited options are kept and the new one goes last: "a=1" becomes
        // "a=1:detect_leaks=0", and an empty value gets no leading colon.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("detect_leaks=0"));
        child.setProcessEnvironment(env);
        // With -f strace follows threads and child processes too, and -o keeps the trace apart
        // from the child's test output. Several rename calls are listed because the library may
        // use any of them. The last argument limits the child to this one test.
        child.start(strace,
                    QStringList{"-f", "-o", trace, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                                QCoreApplication::applicationFilePath()} +
                        test::suiteArguments() + QStringList{"dataReachesTheDiskBeforeTheRename"});
        QVERIFY(child.waitForFinished(60000));
        // Where tracing is forbidden, strace fails without recording anything. A failing child
        // that did leave a trace is not excused and ends at the exit code check below.
        if (child.exitCode() != 0 && readRaw(trace).isEmpty()) {
            QSKIP("strace cannot trace here");
        }
        QCOMPARE(child.exitCode(), 0);
        const QStringList calls = QString::fromUtf8(readRaw(trace)).split('\n');
        // Looks for the line that moves settings.json.tmp to settings.json. The closing quote
        // after the target name keeps the temporary name from matching as the target.
        const auto rename = std::find_if(calls.begin(), calls.end(), [](const QString& line) {
            return line.contains("rename") && line.contains("settings.json.tmp\", ") &&
                   line.contains("/settings.json\"");
        });
        QVERIFY2(rename != calls.end(), qPrintable(calls.join('\n')));
        // The search stops at the rename, so a sync that comes only afterwards does not count: a
        // crash in between could leave the new name pointing at incomplete data.
        const bool synced = std::any_of(calls.begin(), rename, [](const QString& line) {
            return line.contains("fsync(") || line.contains("fdatasync(");
        });
        QVERIFY2(synced, qPrintable(calls.join('\n')));
        QVERIFY(readRaw(dir.filePath("data/settings.json")).contains("\"bootConnect\": true"));
    }

    void accountCacheAndPids() {
        QTemporaryDir dir;
        Storage storage(dir.path());
        storage.ensure();
        for (const char* sub : {"logs", "run", "cache"}) {
            QVERIFY(QDir(storage.path(sub)).exists());
        }

        // An empty address in the file counts as no address, so the caller gets nullopt and not an
        // empty string.
        writeRaw(storage.path("account.json"), "{\"subUrl\": \"\"}");
        QCOMPARE(storage.loadSubUrl(), std::nullopt);
        QVERIFY(storage.saveSubUrl("https://x.example/sub/abcdef"));
        QCOMPARE(storage.loadSubUrl(), std::optional<QString>("https://x.example/sub/abcdef"));

        // Pids may come as an array or as an object of name and pid. In both forms entries that
        // are not numbers are dropped one by one, and 7.0 counts as 7.
        writeRaw(storage.path("pids.json"), "[12, \"x\", 7.0]");
        QCOMPARE(storage.loadPids(), (QList<qint64>{12, 7}));
        writeRaw(storage.path("pids.json"), "{\"main\": 40, \"probe-1\": \"no\"}");
        QCOMPARE(storage.loadPids(), (QList<qint64>{40}));
        // The file keeps the order in which the instances started.
        storage.savePids({{"probe-3", 41}, {"main", 42}});
        QCOMPARE(storage.loadPids(), (QList<qint64>{41, 42}));
        // Sorted keys would put main before probe-3, so this order proves that the object keeps
        // the order of insertion.
        QVERIFY(readRaw(storage.path("pids.json")).indexOf("probe-3") <
                readRaw(storage.path("pids.json")).indexOf("main"));
        // Saving an empty list removes the file instead of writing an empty object.
        storage.savePids({});
        QVERIFY(!storage.exists("pids.json"));

        const CachedSub cache{"vless://a",
                              {{"subscription-userinfo", "upload=1"}, {"profile-title", "T"}},
                              QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::UTC)};
        QVERIFY(storage.saveSubCache(cache));
        QVERIFY(
            readRaw(storage.path("cache/sub.json")).contains("\"fetchedAt\": \"2026-01-02T03:04:05.006Z\""));
        QCOMPARE(storage.loadSubCache(), std::optional<CachedSub>(cache));

        // Damaged details do not cost the cached body: the header name is lowered, the number 5
        // becomes text, and an unreadable date becomes the start of 1970 in local time. Only a raw
        // value of the wrong type, as in the next case, voids the cache.
        writeRaw(storage.path("cache/sub.json"),
                 "{\"raw\": \"x\", \"headers\": {\"Profile-Title\": 5}, \"fetchedAt\": \"junk\"}");
        const auto odd = storage.loadSubCache();
        QVERIFY(odd);
        QCOMPARE(odd->headers, (HeaderList{{"profile-title", "5"}}));
        QCOMPARE(odd->fetchedAt, QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime));
        writeRaw(storage.path("cache/sub.json"), "{\"raw\": 5}");
        QCOMPARE(storage.loadSubCache(), std::nullopt);
    }
};

TORRELIN_TEST_MAIN(StorageTest)
#include "storage.moc"
