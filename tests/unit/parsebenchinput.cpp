// The parse benchmark's figures mean something only for the input it intends to measure.

#include "bench/parseinput.h"
#include "core/subscription/sharelinks.h"

#include "support/testmain.h"

using namespace torrelin;

class ParseBenchInputTest : public QObject {
    Q_OBJECT

private slots:
    void linksCarryTheIntendedFields() {
        const QStringList lines = bench::linkSubscription(5).split(QLatin1Char('\n'));
        // Also rules out a newline at the end, which would add an empty sixth item.
        QCOMPARE(lines.size(), 5);
        for (int i = 0; i < lines.size(); ++i) {
            const auto config = linkToConfig(lines[i]);
            QVERIFY2(config, qPrintable(lines[i]));
            const QString remarks = QString::fromStdString(config->at("remarks").get<std::string>());
            // The number at the end of the name and in the host below ties each link to its
            // position, so neither order nor content can slip.
            QVERIFY2(remarks.endsWith(QString::number(i)), qPrintable(remarks));
            QVERIFY2(QString::fromStdString(config->at("outbounds").at(0).dump())
                         .contains(QStringLiteral("node%1.example.net").arg(i)),
                     qPrintable(lines[i]));
        }
        // The second link must be the WebSocket one, and its path has to keep the `?ed=2048` part.
        const Json ws = linkToConfig(lines[1])->at("outbounds").at(0).at("streamSettings");
        QCOMPARE(QString::fromStdString(ws.at("wsSettings").at("path").get<std::string>()),
                 QStringLiteral("/ws?ed=2048"));
        // The name must arrive with its flag and Cyrillic letters intact after the link is
        // decoded.
        QCOMPARE(QString::fromStdString(linkToConfig(lines[0])->at("remarks").get<std::string>()),
                 QStringLiteral("🇩🇪 Сервер 0"));
    }
};

TORRELIN_TEST_MAIN(ParseBenchInputTest)
#include "parsebenchinput.moc"
