/*
 * Checks how AppLog masks, shapes, keeps and stores messages, and how the formatters print
 * durations and speeds. A message goes in through i() or w(), and the result is read back from
 * tail(), from redact() or from the files in a temporary directory. Secrets have to be added
 * before the message that contains them is logged, and attach() has to come before lines can be
 * expected on disk. Each log is local to its test, so no lines or secrets carry over.
 */
#include "core/base/log.h"

#include "support/testmain.h"

#include <QDir>
#include <QTemporaryDir>

using namespace torrelin;
using namespace std::chrono_literals;

class LogTest : public QObject {
    Q_OBJECT

private slots:
    void redaction_data() {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // Secrets of up to five characters are left alone; masking starts at six.
        QTest::newRow("5-char secret kept") << "abcde"
                                            << "key abcde here"
                                            << "key abcde here";
        // The secret is trimmed before it is matched: the message has a comma right after it, so
        // the form with both spaces would not be found.
        QTest::newRow("6-char secret masked") << " abcdef "
                                              << "key abcdef, abcdef"
                                              << "key ***, ***";
        QTest::newRow("5-char token kept") << ""
                                           << "https://h/sub/abcde?x"
                                           << "https://h/sub/abcde?x";
        // A token after /sub/ is masked without being registered. It may contain `_` and `-`, and
        // it ends at the next slash, so the rest of the path survives.
        QTest::newRow("6-char token masked") << ""
                                             << "https://h/sub/ab_c-e/rest"
                                             << "https://h/sub/***/rest";
        QTest::newRow("long token masked") << ""
                                           << "a /sub/AAAAAAAAAAAA b"
                                           << "a /sub/*** b";
    }
    void redaction() {
        QFETCH(QString, secret);
        QFETCH(QString, message);
        QFETCH(QString, shown);
        AppLog log;
        log.addSecret(secret);
        // A missing secret is accepted and changes nothing.
        log.addSecret(std::nullopt);
        log.w(QStringLiteral("sub"), message);
        // The stored line is already masked, so the clear text does not reach the tail.
        QVERIFY2(log.tail().last().endsWith(QStringLiteral(" W sub: ") + shown),
                 qPrintable(log.tail().last()));
        QCOMPARE(log.redact(message), shown);
        log.clearSecrets();
        QCOMPARE(log.redact(QStringLiteral("abcdef")), QStringLiteral("abcdef"));
    }

    void lineShape() {
        AppLog log;
        log.i(QStringLiteral("net"), QStringLiteral("проверка"));
        static const QRegularExpression shape(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} I net: проверка$"));
        QVERIFY2(shape.match(log.tail().first()).hasMatch(), qPrintable(log.tail().first()));
    }

    // tail() returns the newest hundred lines, oldest first: of 650 lines these are 551 to 650.
    void tailKeepsTheLastHundredOfSixHundred() {
        AppLog log;
        for (int i = 1; i <= 650; ++i) {
            log.i(QStringLiteral("app"), QString::number(i));
        }
        const auto tail = log.tail();
        QCOMPARE(tail.size(), 100);
        QVERIFY(tail.first().endsWith(QStringLiteral("app: 551")));
        QVERIFY(tail.last().endsWith(QStringLiteral("app: 650")));
    }

    void oversizedFileRotatesAtAttach() {
        QTemporaryDir dir;
        {
            // The inner scope closes the file, so all 3 MiB are on disk before attach() looks at
            // its size.
            QFile big(dir.filePath("app.log"));
            QVERIFY(big.open(QIODevice::WriteOnly));
            big.write(QByteArray(3 * 1024 * 1024, 'x'));
        }
        AppLog log;
        log.attach(dir.path());
        log.i(QStringLiteral("app"), QStringLiteral("fresh"));
        QCOMPARE(QFileInfo(dir.filePath("app.log.1")).size(), 3 * 1024 * 1024);
        // Read while the log is still attached, so the line must have been written out already and
        // not sit in a buffer.
        QFile fresh(dir.filePath("app.log"));
        QVERIFY(fresh.open(QIODevice::ReadOnly));
        const QByteArray text = fresh.readAll();
        QVERIFY(text.endsWith(" I app: fresh\n"));
        QCOMPARE(text.count('\n'), 1);
    }

    void growingFileRotatesOnceOverTheLimit() {
        QTemporaryDir dir;
        AppLog log;
        log.attach(dir.path());
        const QString line(1000, u'y');
        for (int i = 0; i < 2200; ++i) { // about 2.2 MB of text
            log.i(QStringLiteral("app"), line);
        }
        QVERIFY(QFileInfo::exists(dir.filePath("app.log.1")));
        // The limit is taken from the class, so the test need not change with it as long as the
        // text written exceeds it.
        QVERIFY(QFileInfo(dir.filePath("app.log.1")).size() > AppLog::kMaxFileBytes / 2);
        QVERIFY(QFileInfo(dir.filePath("app.log")).size() < AppLog::kMaxFileBytes);
    }

    // The target directory would lie below a regular file, so it cannot be created on any system.
    void failedAttachStaysInMemory() {
        QTemporaryDir dir;
        QFile blocker(dir.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        AppLog log;
        log.attach(dir.filePath("file/logs"));
        QVERIFY(log.filePath().isEmpty());
        QVERIFY(log.tail().last().contains(QStringLiteral(" W log: не удалось открыть файл журнала: ")));
        log.i(QStringLiteral("app"), QStringLiteral("still here"));
        QVERIFY(log.tail().last().endsWith(QStringLiteral("still here")));
    }

    void formatters_data() {
        QTest::addColumn<int>("kind"); // 0 seconds, 1 Mbit/s
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // Durations never show less than 0,1: both 42 ms and 0 ms come out as that.
        QTest::newRow("42 ms") << 0 << 42.0 << "0,1 с";
        QTest::newRow("0 ms") << 0 << 0.0 << "0,1 с";
        QTest::newRow("2400 ms") << 0 << 2400.0 << "2,4 с";
        QTest::newRow("12345 ms") << 0 << 12345.0 << "12,3 с";
        // The choice of decimals looks at the value before rounding: 9.96 is below 10 and keeps
        // one decimal, giving 10,0, while 10.4 is printed whole.
        QTest::newRow("9.96") << 1 << 9.96 << "10,0 Мбит/с";
        QTest::newRow("10.4") << 1 << 10.4 << "10 Мбит/с";
        QTest::newRow("7.5") << 1 << 7.5 << "7,5 Мбит/с";
        // Halves round up here; rounding to the even neighbour would give 48.
        QTest::newRow("48.5") << 1 << 48.5 << "49 Мбит/с";
        QTest::newRow("0") << 1 << 0.0 << "0,0 Мбит/с";
    }
    void formatters() {
        QFETCH(int, kind);
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(kind == 0 ? fmtSeconds(std::chrono::milliseconds(static_cast<long long>(value)))
                           : fmtMbps(value),
                 text);
    }
};

TORRELIN_TEST_MAIN(LogTest)
#include "log.moc"
