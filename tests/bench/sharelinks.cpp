// Link subscriptions carry thousands of lines; each becomes a whole configuration.
#include "core/subscription/sharelinks.h"

#include "support/testmain.h"

namespace torrelin {

// Q_OBJECT in a .cpp file needs the moc output included at the end of that same file. Qt Test
// finds the benchmark as a private slot.
class ShareLinksBench : public QObject {
    Q_OBJECT

private slots:
    void tenThousandLinks();
};

void ShareLinksBench::tenThousandLinks() {
    QStringList links;
    for (int i = 0; i < 10000; ++i) {
        // Four forms in turn, 2500 links of each.
        switch (i % 4) {
        case 0:
            // arg() fills every occurrence of the lowest-numbered marker, here both %1, and leaves
            // escapes such as %20 and %87, which it also takes for markers. A second arg() would
            // overwrite one of those.
            links << QStringLiteral(
                         "vless://b831381d-6324-4d53-ad4f-8cda48b30811@s%1.example.com:443?security=reality"
                         "&sni=cdn.example.org&pbk=KEY&sid=ab12&type=tcp&flow=xtls-rprx-vision"
                         "#%F0%9F%87%A9%F0%9F%87%AA%20Server%20%1")
                         .arg(i);
            break;
        case 1:
            links << QStringLiteral(
                         "trojan://secret@t%1.example.com:443?type=ws&path=%2Fws&host=h.example.com#T%1")
                         .arg(i);
            break;
        case 2:
            links << QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw@s%1.example.com:8388#SS%1").arg(i);
            break;
        default:
            // The number goes in before the encoding, as Base64 would hide the marker from arg().
            links << QStringLiteral("vmess://") +
                         QString::fromLatin1(
                             QStringLiteral(R"({"add":"m%1.example.com","port":"443","id":"i","aid":"0",
                             "net":"ws","path":"/","tls":"tls","ps":"VM %1"})")
                                 .arg(i)
                                 .toUtf8()
                                 .toBase64());
        }
    }
    QList<Json> configs;
    configs.reserve(links.size());
    QBENCHMARK {
        configs.clear();
        for (const QString& link : links) {
            if (auto config = linkToConfig(link))
                configs.append(std::move(*config));
        }
    }
    // A refused link is skipped in the loop, so it shows up here as a shortfall.
    QCOMPARE(configs.size(), links.size());
}

} // namespace torrelin

TORRELIN_TEST_MAIN(torrelin::ShareLinksBench)
#include "sharelinks.moc"
