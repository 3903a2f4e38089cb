/*
 * Runs the subinspect tool as a child process and judges it by its exit status, standard output
 * and standard error. The tests go through run(), which can feed a body on standard input and
 * collects the three results in a ToolRun. Fixture files supply link lists, headers and the
 * expected JSON; other cases pass short bodies or arguments inline. Status 0 covers answers, a
 * printed null included, 1 a profile number outside the list, and 2 a body without usable
 * profiles.
 */
#include "core/base/models.h"

#include "support/parsegolden.h"
#include "support/testmain.h"
#include "support/testpaths.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryFile>

using torrelin::Json;

namespace {

// The tool is built beside the fixtures folder, which may not exist, so the path is cleaned as text.
const QString kTool =
    QDir::cleanPath(QStringLiteral(TORRELIN_FIXTURE_BIN_DIR "/../tools/subinspect/subinspect"));
const QString kData = QStringLiteral(TORRELIN_TEST_DATA_DIR "/subinspect/");

// The -1 stays when the tool did not start or ended by a crash, so it cannot be mistaken for one
// of the statuses 0, 1 and 2 that the tests expect.
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ToolRun run(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(kTool, arguments);
    if (!process.waitForStarted(10000)) {
        return {};
    }
    process.write(input);
    // A tool told to read "-" reads until the end of input; with the channel left open it would
    // wait until the time limit below runs out.
    process.closeWriteChannel();
    process.waitForFinished(30000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace

class SubinspectTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(QFile::exists(kTool), qPrintable(kTool)); }

    void jsonOfFixture() {
        const auto result = run({"--json", "--headers", kData + "headers.txt", kData + "links.txt"});
        QCOMPARE(result.exitCode, 0);
        const auto json = Json::parse(result.out.toStdString());
        QFile file(kData + "expected.json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto expected = Json::parse(file.readAll().toStdString());
        // Both sides are parsed and printed again with the same indent, so line breaks and spacing
        // in expected.json do not matter.
        QCOMPARE(QString::fromStdString(json.dump(1)), QString::fromStdString(expected.dump(1)));
    }

    // The parser's results are pinned: whatever its insides become, the large link list and
    // every fuzz seed print exactly what they printed when recorded, refusals included.
    void jsonMatchesRecorded_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("hash");
        const auto golden = torrelin::test::goldenParses();
        QVERIFY(!golden.isEmpty());
        for (const auto& entry : golden) {
            QTest::newRow(qPrintable(entry.name)) << entry.name << entry.jsonHash;
        }
    }
    void jsonMatchesRecorded() {
        QFETCH(QString, name);
        QFETCH(QByteArray, hash);
        const QByteArray input = torrelin::test::goldenInput(name);
        QVERIFY2(!input.isEmpty(), qPrintable(name));
        const auto result = run({"--json", "-"}, input);
        QCryptographicHash sha(QCryptographicHash::Sha256);
        // The recorded hash covers the status as decimal text, a newline, then both streams in
        // this order. For status 2 the hashed bytes start with the digit 2 and the newline, so
        // changing the order or the separator invalidates the recorded hashes.
        sha.addData(QByteArray::number(result.exitCode) + '\n');
        sha.addData(result.out);
        sha.addData(result.err);
        QCOMPARE(sha.result().toHex(), hash);
    }

    void stdinAndStatus() {
        QFile links(kData + "links.txt");
        QVERIFY(links.open(QIODevice::ReadOnly));
        QTemporaryFile headers;
        QVERIFY(headers.open());
        headers.write("x-tq-status: trial_used\n");
        // Closing flushes the line to disk before the tool opens the file by name; the file itself
        // stays until the QTemporaryFile object goes.
        headers.close();
        const auto result = run({"--json", "--headers", headers.fileName(), "-"}, links.readAll());
        QCOMPARE(result.exitCode, 0);
        const auto json = Json::parse(result.out.toStdString());
        QCOMPARE(json["notice"], Json("trialUsed"));
        QCOMPARE(json["info"]["title"], Json("Torrelin VPN"));
        QCOMPARE(json["profiles"].size(), 2u);
    }

    void formatErrorExitsWithTwo_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("not base64") << QByteArray("<html>nope</html>")
                                    << QStringLiteral("ответ не JSON и не base64");
        QTest::newRow("no profiles") << QByteArray("tuic://a@b:1#x\n")
                                     << QStringLiteral("в ответе нет поддерживаемых профилей");
    }

    void formatErrorExitsWithTwo() {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // A refusal must look the same in both output modes: nothing on standard output, so a
        // caller reading it gets no half answer, and the message alone on standard error.
        for (const QStringList& args : {QStringList{"-"}, QStringList{"--json", "-"}}) {
            const auto result = run(args, body);
            QCOMPARE(result.exitCode, 2);
            QVERIFY(result.out.isEmpty());
            QCOMPARE(QString::fromUtf8(result.err).trimmed(), message);
        }
    }

    void readableListsTheProfiles() {
        const auto result = run({kData + "links.txt"});
        QCOMPARE(result.exitCode, 0);
        const QString text = QString::fromUtf8(result.out);
        QVERIFY2(text.contains(QStringLiteral("#0 country DE (Германия)  🇩🇪 Berlin")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("[2001:db8::7]:8443 (trojan/tcp/tls)")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("notice kind: none")), qPrintable(text));
    }

    void configOfProfile() {
        const auto result =
            run({"--config", "0", "--direct", "example.ru", "--metrics", kData + "links.txt"});
        QCOMPARE(result.exitCode, 0);
        const auto config = Json::parse(result.out.toStdString());
        QStringList ports;
        for (const auto& inbound : config["inbounds"]) {
            ports.append(QString::number(inbound["port"].get<int>()));
        }
        QCOMPARE(ports.join(','), QStringLiteral("20808,20809"));
        QCOMPARE(config["log"]["error"], Json("xray-main.log"));
        QCOMPARE(config["metrics"]["tag"], Json("tq-metrics"));
        QVERIFY(config.dump().find("example.ru") != std::string::npos);
        // links.txt gives two profiles, numbered 0 and 1, so 7 is past the end; that gives status
        // 1, apart from the 2 of an unusable body.
        QCOMPARE(run({"--config", "7", kData + "links.txt"}).exitCode, 1);
    }

    void linkAndDomain() {
        const auto link = run({"--link", "trojan://pw@t.example:8443#T"});
        QCOMPARE(link.exitCode, 0);
        QCOMPARE(Json::parse(link.out.toStdString())["remarks"], Json("T"));
        QCOMPARE(run({"--link", "tuic://pw@t.example:1"}).out, QByteArray("null\n"));
        QCOMPARE(run({"--domain", "https://www.пример.испытание/путь"}).out,
                 QStringLiteral("xn--e1afmkfd.xn--80akhbyknj4f\tпример.испытание\n").toUtf8());
        QCOMPARE(run({"--domain", "не адрес"}).out, QByteArray("null\n"));
    }

    void login_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("link in a message with non-breaking spaces")
            << QStringLiteral("Ваш ключ:\u00a0https://sub.torrelin.app/sub/AbC1/\u00a0спасибо")
            << QByteArray("{\"url\":\"https://sub.torrelin.app/sub/AbC1\"}\n");
        // The code is freed of quotes and spaces and put in capitals, while the link above keeps
        // the case of its path and loses the closing slash.
        QTest::newRow("bot code") << QStringLiteral(" «q1w2e3» ") << QByteArray("{\"code\":\"Q1W2E3\"}\n");
        QTest::newRow("refused") << QStringLiteral("hello") << QByteArray("null\n");
    }
    void login() {
        QFETCH(QString, text);
        QFETCH(QByteArray, line);
        const auto result = run({"--login", text});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, line);
    }
};

TORRELIN_TEST_MAIN(SubinspectTest)
#include "subinspect.moc"
