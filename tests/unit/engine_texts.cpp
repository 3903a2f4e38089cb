// The engine's pure text helpers: notice texts, link tokens, network labels, route names.

#include "core/engine/engine.h"

#include "support/testmain.h"

using namespace torrelin;

class EngineTextsTest : public QObject {
    Q_OBJECT

private slots:
    // Covers where the title and text come from: the provider's lines, fixed wording, or a mix of
    // both, depending on the kind.
    void noticeTexts_data() {
        QTest::addColumn<NoticeKind>("kind");
        QTest::addColumn<QStringList>("notices");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // The first line becomes the title without its emoji and the spaces after it; the second
        // becomes the text.
        QTest::newRow("banned, emoji stripped")
            << NoticeKind::banned << QStringList{"🚫  Аккаунт заблокирован", "Напишите нам"}
            << "Аккаунт заблокирован"
            << "Напишите нам";
        QTest::newRow("banned, no texts") << NoticeKind::banned << QStringList{} << "Подписка недоступна"
                                          << "Напишите в поддержку — разберёмся.";
        // With a single line the text stays empty for this kind; no default is put in.
        QTest::newRow("one line") << NoticeKind::moved << QStringList{"Переехали"} << "Переехали"
                                  << "";
        // For the device limit the title is fixed and the first line is discarded. The remaining
        // lines are joined with line breaks.
        QTest::newRow("limit with lines")
            << NoticeKind::limit << QStringList{"Лимит", "Удалите", "ПК"} << "Достигнут лимит устройств"
            << "Удалите\nПК";
        // Once the first line is discarded nothing is left, so the default advice stands in for
        // the text.
        QTest::newRow("limit, one line")
            << NoticeKind::limit << QStringList{"Лимит"} << "Достигнут лимит устройств"
            << "Удалите лишнее устройство в личном кабинете или докупите ещё одно.";
        // The provider's lines are ignored entirely for this kind.
        QTest::newRow("no servers") << NoticeKind::noServers << QStringList{"что угодно"}
                                    << "Нет доступных серверов"
                                    << "Мы уже чиним. Попробуйте через несколько минут.";
    }
    void noticeTexts() {
        QFETCH(NoticeKind, kind);
        QFETCH(QStringList, notices);
        QFETCH(QString, title);
        QFETCH(QString, text);
        const auto [t, x] = noticeErrorText(kind, notices);
        QCOMPARE(t, title);
        QCOMPARE(x, text);
    }

    // The token is the path segment after "/sub/". The first three rows end it at each delimiter
    // in turn: "?", "/" and "#".
    void tokens_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<QString>>("token");
        QTest::newRow("query") << "https://h.example/sub/AbC123?x=1" << std::optional<QString>("AbC123");
        QTest::newRow("path") << "https://h.example/sub/tok/extra" << std::optional<QString>("tok");
        QTest::newRow("fragment") << "https://h.example/sub/tok#f" << std::optional<QString>("tok");
        // "/s/" is not the expected segment, so the result is an empty optional, not an empty
        // string.
        QTest::newRow("none") << "https://h.example/s/tok" << std::optional<QString>();
    }
    void tokens() {
        QFETCH(QString, url);
        QFETCH(std::optional<QString>, token);
        QCOMPARE(tokenOf(url), token);
    }

    void networkLabels_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("wifiTyped"); // the ones the system reports as Wi-Fi
        QTest::addColumn<QString>("label");
        // A wired link wins even when the wireless one is listed first.
        QTest::newRow("wired and wireless")
            << QStringList{"Wi-Fi", "Ethernet"} << QStringList{"Wi-Fi"} << "Ethernet";
        // The system does not report this one as Wi-Fi, so the label has to come from the name.
        QTest::newRow("wireless") << QStringList{"wlan0"} << QStringList{} << "Wi-Fi";
        // "vEthernet (WSL)" contains the word "Ethernet", so virtual adapters must be ruled out
        // before names are matched. With nothing left, the neutral "Сеть" is used.
        QTest::newRow("only virtual") << QStringList{"ProtonVPN", "vEthernet (WSL)", "TAP-Windows", "docker0"}
                                      << QStringList{} << "Сеть";
        QTest::newRow("linux wired") << QStringList{"enp3s0"} << QStringList{} << "Ethernet";
        QTest::newRow("linux wireless by type") << QStringList{"wlp2s0"} << QStringList{"wlp2s0"} << "Wi-Fi";
        QTest::newRow("linux wired beside wireless")
            << QStringList{"wlp2s0", "enp3s0"} << QStringList{"wlp2s0"} << "Ethernet";
        QTest::newRow("virtual stays skipped whatever its type")
            << QStringList{"tailscale0"} << QStringList{"tailscale0"} << "Сеть";
        QTest::newRow("nothing") << QStringList{} << QStringList{} << "Сеть";
    }
    // Every interface here is given an address, the second field, so only names and types decide
    // the label.
    void networkLabels() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, wifiTyped);
        QFETCH(QString, label);
        QList<InterfaceFacts> list;
        for (const QString& n : names) {
            list.append({n, true, wifiTyped.contains(n)});
        }
        QCOMPARE(networkLabelFor(list), label);
    }

    // Ethernet would win over Wi-Fi, but without an address it does not count. The third field is
    // left at its default, so "Wi-Fi" is recognised by name.
    void interfaceWithoutAddressIsSkipped() {
        QCOMPARE(networkLabelFor({{"Ethernet", false}, {"Wi-Fi", true}}), QStringLiteral("Wi-Fi"));
    }

    // Route names depend on the kind of profile and, for bypass routes, on the subscription they
    // sit in.
    void routeNames() {
        SubData sub;
        Profile b1;
        b1.remarks = "🛡 Обход 1";
        b1.kind = ProfileKind::bypass;
        Profile b2 = b1;
        b2.remarks = "🛡 Обход 2";
        Profile de;
        de.remarks = "🇩🇪 Франкфурт";
        de.kind = ProfileKind::country;
        de.country = "DE";
        Profile a;
        a.remarks = "⚡ Авто";
        a.kind = ProfileKind::auto_;
        // The order matters: b2 is the second bypass profile in this list, which makes it channel
        // 2 below.
        sub.profiles = {b1, b2, de, a};
        QCOMPARE(routeNameFor(b2, sub), QStringLiteral("Сложная сеть · канал 2"));
        // Without a subscription there is no list to count in, so the number falls back to 1. The
        // "2" in the profile's own remarks is not used.
        QCOMPARE(routeNameFor(b2, std::nullopt), QStringLiteral("Сложная сеть · канал 1"));
        QCOMPARE(routeNameFor(a, sub), QStringLiteral("Авто · Европа"));
        QCOMPARE(routeNameFor(de, sub), QStringLiteral("Германия"));
        // The step name adds the server's place, taken from the remarks without the flag, to the
        // country name that comes from the code.
        QCOMPARE(stepNameFor(de, sub), QStringLiteral("Германия · Франкфурт"));
    }
};

TORRELIN_TEST_MAIN(EngineTextsTest)
#include "engine_texts.moc"
