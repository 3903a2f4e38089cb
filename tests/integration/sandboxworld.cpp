// The sandbox's network conditions with the whole program: the sandbox tool started as a person
// starts it, the sandbox program in its headless mode under it, and the world changed while
// both run with `sandbox control`. Each condition acts on real sockets in front of real v2ray
// servers; what is asserted is the phases the program publishes.

#include "support/corecontrol.h"
#include "support/sandboxrun.h"
#include "support/testmain.h"
#include "support/v2raycore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace torrelin;
using namespace torrelin::test;

namespace {

const QStringList kHeadless{QStringLiteral("--headless")};

// The route of the last "phase=protected" line from `from` on, or empty.
QString protectedRoute(const QString& output, qsizetype from = 0) {
    static const QRegularExpression line(QStringLiteral("^phase=protected route=(\\S+) "),
                                         QRegularExpression::MultilineOption);
    QString route;
    for (auto it = line.globalMatch(output.mid(from)); it.hasNext();) {
        route = it.next().captured(1);
    }
    return route;
}

// The program's remembered best route for Europe, as if it had connected there a minute ago.
bool rememberBest(const QString& dataDir, const QString& remarks) {
    QDir().mkpath(dataDir);
    QFile f(dataDir + QStringLiteral("/best.json"));
    const QString at = QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODateWithMs);
    const Json best{{"europe",
                     {{"remarks", remarks.toStdString()},
                      {"country", nullptr},
                      {"at", at.toStdString()},
                      {"mbps", nullptr}}}};
    return f.open(QIODevice::WriteOnly) && f.write(QByteArray::fromStdString(best.dump())) > 0;
}

} // namespace

class SandboxWorldTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!findV2ray()) {
            QSKIP("v2ray is not installed (Debian package v2ray); the sandbox runs are skipped");
        }
    }

    // Foreign sites and the Europe routes cut, the bypass route open: the program finds
    // "Сложная сеть" by itself.
    void jammedEndsInBypass() {
        SandboxRun run;
        run.start(kHeadless + QStringList{QStringLiteral("--until"), QStringLiteral("bypass")}, {},
                  {QStringLiteral("--network"), QStringLiteral("jammed")});
        QVERIFY(run.ended());
        QVERIFY2(run.process.exitCode() == 0, qPrintable(run.said()));
        QVERIFY2(run.output.contains(QRegularExpression(QStringLiteral("^phase=bypass route=.+ mode=bypass "),
                                                        QRegularExpression::MultilineOption)),
                 qPrintable(run.said()));
        QVERIFY2(!run.output.contains(QStringLiteral("phase=protected")), qPrintable(run.said()));
    }

    // Behind a login page and without any network the program says so and waits; once the
    // page is passed, or the network is back, it connects by itself.
    void waitsForTheNetwork_data() {
        QTest::addColumn<QString>("network");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("back");
        QTest::newRow("captive") << "captive"
                                 << "captive" << QStringList{"network", "pass"};
        QTest::newRow("offline") << "offline"
                                 << "offline" << QStringList{"network", "normal"};
    }

    void waitsForTheNetwork() {
        QFETCH(QString, network);
        QFETCH(QString, kind);
        QFETCH(QStringList, back);
        SandboxRun run;
        run.start(kHeadless, {}, {QStringLiteral("--network"), network});
        QVERIFY2(run.reached(QStringLiteral("error route=- mode=- error=") + kind + u':'),
                 qPrintable(run.output));
        QVERIFY2(!run.output.contains(QStringLiteral("phase=protected")), qPrintable(run.output));
        const qsizetype from = run.output.size();
        const auto [code, said] = run.control(back);
        QVERIFY2(code == 0, qPrintable(said));
        QVERIFY2(run.reached(QStringLiteral("protected"), from), qPrintable(run.output));
        run.process.terminate();
        QVERIFY(run.ended(30000));
    }

    // A route's server goes away under the connected program: it moves to another route.
    // What `control` cannot carry out it refuses, and changes nothing.
    void downRouteIsLeft() {
        SandboxRun none;
        none.folder = none.dir.path();
        QVERIFY(none.control({QStringLiteral("network"), QStringLiteral("normal")}).first != 0);

        SandboxRun run;
        run.start(kHeadless);
        QVERIFY2(run.reached(QStringLiteral("protected")), qPrintable(run.output));
        // The search for a faster route after connecting ends by remembering the route in use:
        // from then on the route stays unless something happens to it.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(run.dataDir() + QStringLiteral("/best.json")), 60000);
        const QString first = protectedRoute(run.output);
        QVERIFY(!first.isEmpty());
        for (const QStringList& command : QList<QStringList>{{"network", "stormy"},
                                                             {"network", "pass"},
                                                             {"route", "Атлантида", "down"},
                                                             {"route", "vmess", "sideways"},
                                                             {"dance"}}) {
            const auto [code, said] = run.control(command);
            QVERIFY2(code != 0 && said.startsWith(QStringLiteral("error")), qPrintable(said));
        }
        const qsizetype from = run.output.size();
        QCOMPARE(run.control({QStringLiteral("route"), first, QStringLiteral("down")}).first, 0);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QString now = protectedRoute(run.output, from);
                         return !now.isEmpty() && now != first;
                     },
                     90000),
                 qPrintable(run.output.mid(from)));
        run.process.terminate();
        QVERIFY(run.ended(30000));
    }

    // Started on a route whose server is slow, the program measures, finds a faster one and
    // moves there.
    void slowRouteIsReplaced() {
        SandboxRun run;
        const QString folder = run.dir.path();
        QVERIFY(rememberBest(folder + QStringLiteral("/data/Torrelin"), QStringLiteral("🇩🇪 Германия")));
        run.start(kHeadless, folder, {QStringLiteral("--route"), QStringLiteral("Германия=slow")});
        QVERIFY2(run.reached(QStringLiteral("protected route=Германия")), qPrintable(run.output));
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QString now = protectedRoute(run.output);
                         return !now.isEmpty() && now != QStringLiteral("Германия");
                     },
                     90000),
                 qPrintable(run.output));
        run.process.terminate();
        QVERIFY(run.ended(30000));
    }
};

TORRELIN_TEST_MAIN(SandboxWorldTest)
#include "sandboxworld.moc"
