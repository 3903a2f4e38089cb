// The core configuration every parsed profile hands the core is pinned along with what the
// parser reports (the integration suite checks the printed report): reading links and
// building configurations later or more cheaply must not change one byte of either.

#include "core/subscription/sharelinks.h"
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
        // Without recorded entries there would be no rows, and nothing would be compared.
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
            // The current time is passed in, but only each profile's index and configuration go
            // into the hash.
            const auto sub = parseSubscription(QString::fromUtf8(input), {}, QDateTime::currentDateTime());
            for (const auto& profile : sub.profiles) {
                // The space and the newline keep neighbouring fields apart. The hash is fed in
                // sequence, so the order of the profiles is pinned as well.
                sha.addData(QByteArray::number(profile.index) + ' ');
                sha.addData(QByteArray::fromStdString(profile.config().dump()) + '\n');
            }
        } catch (const SubFormatError& error) {
            // An input that is refused is pinned by its message, so rewording the error changes
            // the hash too.
            sha.addData(error.message().toUtf8());
        }
        // toHex() writes lower-case digits, so the recorded hashes must be lower-case as well.
        QCOMPARE(sha.result().toHex(), hash);
    }

    // A link's profile is classified from its outbound alone; it must come out as the whole
    // configuration would classify, names the UTF-8 round trip changes included.
    void linkProfileMatchesItsConfiguration_data() {
        QTest::addColumn<QString>("link");
        QTest::newRow("no name") << QStringLiteral("trojan://pw@t.example:443");
        QTest::newRow("blank name") << QStringLiteral("trojan://pw@t.example:443#%20%20");
        QTest::newRow("flag") << QStringLiteral("vless://id@de.example:443?security=tls#🇩🇪 Берлин");
        // Half of a surrogate pair has no UTF-8 form, so the trip through the configuration's
        // UTF-8 text replaces it; the short way has to give the same changed name.
        QTest::newRow("lone surrogate")
            << QStringLiteral("trojan://pw@t.example:443#") + QChar(0xD83C) + QStringLiteral("🇫🇮 Хельсинки");
        QTest::newRow("special by name") << QStringLiteral("trojan://pw@t.example:443#📺 YouTube");
        QTest::newRow("turbo transport") << QStringLiteral("vless://id@k.example:443?type=kcp#🇳🇱 K");
        QTest::newRow("local host only") << QStringLiteral("trojan://pw@localhost:443#🇩🇪 Local");
        QTest::newRow("bypass") << QStringLiteral("ss://") +
                                       QString::fromLatin1(QByteArray("aes-128-gcm:pw").toBase64()) +
                                       QStringLiteral("@s.example:8388#Обход");
        // 70000 is above 65535, the highest port; both ways must treat it alike.
        QTest::newRow("port beyond 16 bits")
            << QStringLiteral("ss://") + QString::fromLatin1(QByteArray("aes-128-gcm:pw").toBase64()) +
                   QStringLiteral("@s.example:70000#🇩🇪 S");
        // The port is a string with a leading space, the name is padded, and the transport and
        // security are in capitals, so trimming and case handling must agree too.
        QTest::newRow("vmess, upper-case transport")
            << QStringLiteral("vmess://") +
                   QString::fromLatin1(QByteArray(R"({"add":"v.example","port":" 8443","id":"x","net":"KCP",)"
                                                  R"("tls":"TLS","ps":" 🇫🇮 V "})")
                                           .toBase64());
        QTest::newRow("upper-case security")
            << QStringLiteral("vless://id@u.example:443?type=GRPC&security=TLS#🇸🇪 S");
        // The extra parameter decodes to the JSON object {"a":1}.
        QTest::newRow("xhttp with extra")
            << QStringLiteral("vless://id@x.example:443?type=splithttp&extra=%7B%22a%22%3A1%7D#🇳🇱 X");
        QTest::newRow("IPv6 host") << QStringLiteral("trojan://pw@[2001:DB8::1]:443#🇩🇪 v6");
        QTest::newRow("IDN host") << QStringLiteral("trojan://pw@пример.рф:443#🇩🇪 IDN");
    }
    void linkProfileMatchesItsConfiguration() {
        QFETCH(QString, link);
        const auto read = linkSummary(link);
        QVERIFY(read);
        // Both ways get the same index, 3, so differences can come only from how the link was
        // read.
        const Profile lazy = classifyLink(link, *read, 3);
        const Profile whole = classifyProfile(*linkToConfig(link), 3);
        QCOMPARE(lazy.remarks, whole.remarks);
        QCOMPARE(name(lazy.kind), name(whole.kind));
        QCOMPARE(lazy.country, whole.country);
        QCOMPARE(lazy.endpoints, whole.endpoints);
        // Asks the link's profile for its full configuration, which must equal the one built up
        // front.
        QCOMPARE(lazy.config(), whole.config());
    }
};

TORRELIN_TEST_MAIN(ParseGoldenTest)
#include "parsegolden.moc"
