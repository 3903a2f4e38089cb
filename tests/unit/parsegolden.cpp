// The core configuration every parsed profile hands the core is pinned along with what the
// parser reports (the integration suite checks the printed report): reading links and
// building configurations later or more cheaply must not change one byte of either.

#include "core/subscription/subparser.h"

#include "support/parsegolden.h"
#include "support/testmain.h"

#include <QCryptographicHash>

using namespace torrelin;

class ParseGoldenTest : public QObject {
    Q_OBJECT

private slots:
    void configsMatchRecorded_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("hash");
        const auto golden = test::goldenParses();
        QVERIFY(!golden.isEmpty());
        for (const auto& entry : golden) {
            QTest::newRow(qPrintable(entry.name)) << entry.name << entry.configsHash;
        }
    }
    void configsMatchRecorded() {
        QFETCH(QString, name);
        QFETCH(QByteArray, hash);
        const QByteArray input = test::goldenInput(name);
        QVERIFY2(!input.isEmpty(), qPrintable(name));
        QCryptographicHash sha(QCryptographicHash::Sha256);
        try {
            const auto sub = parseSubscription(QString::fromUtf8(input), {}, QDateTime::currentDateTime());
            for (const auto& profile : sub.profiles) {
                sha.addData(QByteArray::number(profile.index) + ' ');
                sha.addData(QByteArray::fromStdString(profile.config().dump()) + '\n');
            }
        } catch (const SubFormatError& error) {
            sha.addData(error.message().toUtf8());
        }
        QCOMPARE(sha.result().toHex(), hash);
    }
};

TORRELIN_TEST_MAIN(ParseGoldenTest)
#include "parsegolden.moc"
