/*
 * Checks of the subscription parser: a raw response body and its headers go in, and profiles,
 * notices and the facts of the subscription come out. Most tests call parseSubscription with the
 * fixed time kAt, while the smaller decoders and classifiers are also called directly. The shared
 * bodies come in plain, base64 and URL-safe form, and describe() flattens the resulting profiles
 * to short strings, so one comparison covers position, name and kind. Expected indices depend on
 * the order of entries in linkBody() and jsonBody(), so a change to either body must be carried
 * through the expected lists.
 */
#include "core/subscription/subparser.h"

#include "support/testmain.h"

using namespace torrelin;

namespace {

// Trailing blank lines are trimmed by the parser; they make the base64 form need padding.
QString needingPadding(QString body) {
    // Base64 needs padding only when the byte count is no multiple of three, so the UTF-8 size is
    // tested and not the number of characters. One newline is one byte: a body of 9 bytes becomes
    // 10, 10 % 3 is 1, and the loop ends.
    while (body.toUtf8().size() % 3 == 0) {
        body += QLatin1Char('\n');
    }
    return body;
}

// The name is percent-encoded here and raw UTF-8 in the next link; both must come out as readable
// text in the expected lists.
const QString kBerlin = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@de1.example.com:443"
                                       "?security=tls&type=ws&path=%2Fws#%F0%9F%87%A9%F0%9F%87%AA%20Berlin");
const QString kHelsinki = QStringLiteral("trojan://secret@fi1.example.com:8443#🇫🇮 Helsinki");
// The decoded name alone makes this link a bypass profile in the expected lists; nothing else in
// it says so.
const QString kBypassRoute = QStringLiteral("vless://22222222-2222-3333-4444-555555555555@by.example.com:443"
                                            "?security=none#%D0%9E%D0%B1%D1%85%D0%BE%D0%B4");
const QString kExpiredNotice = QStringLiteral(
    "vless://00000000-0000-0000-0000-000000000000@127.0.0.1:1?encryption=none"
    "#%D0%9F%D0%BE%D0%B4%D0%BF%D0%B8%D1%81%D0%BA%D0%B0%20%D0%B8%D1%81%D1%82%D0%B5%D0%BA%D0%BB%D0%B0");

// Three usable servers in a fixed order: the tests expect indices 0, 1 and 2, and statusHeaderWins
// counts on exactly three.
QString linkBody() {
    return needingPadding(QStringList{kBerlin, kHelsinki, kBypassRoute}.join(QLatin1Char('\n')));
}

// Three full configurations: a balancer, a country server and a message-only entry.
QString jsonBody() {
    // The plain string among the objects is there on purpose: it yields no profile but takes index
    // 1, so the next server has index 2. The blanks around the message's remarks check trimming,
    // and the last entry has remarks that are present but empty.
    return needingPadding(QStringLiteral(R"([
  {"remarks": "Авто Европа", "outbounds": [
     {"tag": "proxy-1", "protocol": "vless", "settings": {"vnext": [{"address": "a.example", "port": 443}]}},
     {"tag": "proxy-2", "protocol": "vless", "settings": {"vnext": [{"address": "b.example", "port": 443}]}}],
   "routing": {"balancers": [{"tag": "best", "selector": ["proxy"]}]}},
  "not an object",
  {"remarks": "🇳🇱 Амстердам", "outbounds": [
     {"tag": "proxy", "protocol": "trojan", "settings": {"servers": [{"address": "nl.example", "port": 8443}]}}]},
  {"remarks": " Оплатите подписку ", "outbounds": [{"tag": "direct", "protocol": "freedom"}]},
  {"remarks": "", "outbounds": []}
])"));
}

// The index goes first so that a skipped entry shows as a gap in the numbers and a lost or
// reordered one fails the comparison.
QStringList describe(const QList<Profile>& profiles) {
    QStringList out;
    for (const auto& p : profiles) {
        out.append(QString::number(p.index) + QLatin1Char(' ') + p.toString());
    }
    return out;
}

// The URL-safe form differs in two ways at once, by its alphabet and by the missing trailing
// equals signs, so the parser has to cope with both together.
QString base64(const QString& text, bool urlSafe) {
    const auto options =
        urlSafe ? QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals : QByteArray::Base64Encoding;
    return QString::fromLatin1(text.toUtf8().toBase64(options));
}

// A list and not a map, so a test can send the same header twice and keep the order; otherHeaders
// does so with x-tq-bot.
HeaderList headers(std::initializer_list<std::pair<QString, QString>> list) {
    return HeaderList(list);
}

// A fixed UTC moment keeps the results independent of the clock and the time zone of the machine
// running the tests.
const QDateTime kAt = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);

} // namespace

// Qt Test runs the private slots as tests and calls the slot with the same name plus _data first,
// to fill the rows. Several tests are named after the function they check, so inside the class
// that function must be called with its namespace, or the name would find the slot.
class SubParserTest : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs one way of delivering a body with the profiles expected from it; rows that
    // share a list prove that the form of delivery makes no difference.
    void bodyForms_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("profiles");
        // Links are numbered by the servers found, so blank lines between them leave no gap.
        const QStringList links = {"0 🇩🇪 Berlin [country DE]", "1 🇫🇮 Helsinki [country FI]",
                                   "2 Обход [bypass]"};
        // Index 1 is missing because the array holds a string there. The last entry has two blanks
        // in a row, since its empty name stands between the number and the kind.
        const QStringList configs = {"0 Авто Европа [auto]", "2 🇳🇱 Амстердам [country NL]",
                                     "3 Оплатите подписку [notice]", "4  [notice]"};
        QTest::newRow("links") << linkBody() << links;
        // Covers a blank first line, an empty line and a line of blanks, all with CRLF ends, none
        // of which may count as an entry.
        QTest::newRow("links, CRLF and blank lines")
            << QStringLiteral("\r\n") + QStringList{kBerlin, kHelsinki, "", "  ", kBypassRoute}.join("\r\n")
            << links;
        QTest::newRow("links, CR only") << QStringList{kBerlin, kHelsinki, kBypassRoute}.join("\r") << links;
        // The line ends have to be recognised after decoding too, not just in the text as
        // received.
        QTest::newRow("links, CR only, in base64")
            << base64(QStringList{kBerlin, kHelsinki, kBypassRoute}.join("\r"), false) << links;
        QTest::newRow("links in base64") << base64(linkBody(), false) << links;
        QTest::newRow("links in URL-safe base64 without padding") << base64(linkBody(), true) << links;
        // Breaks the encoded text after every 76 characters, as mail encoders do; the decoder has
        // to ignore the newlines.
        QTest::newRow("links in base64 broken over lines")
            << base64(linkBody(), false).replace(QRegularExpression("(.{76})"), "\\1\n") << links;
        QTest::newRow("configs") << jsonBody() << configs;
        QTest::newRow("configs in base64") << base64(jsonBody(), false) << configs;
        QTest::newRow("configs in URL-safe base64 without padding") << base64(jsonBody(), true) << configs;
        // A bare object is taken like an array with one entry. The blank before the brace checks
        // that leading space does not hide the JSON.
        QTest::newRow("one config object")
            << QStringLiteral(R"( {"remarks": "🇩🇪 Один", "outbounds": [{"tag": "proxy", "protocol": "vless",
                 "settings": {"vnext": [{"address": "one.example", "port": 1}]}}]} )")
            << QStringList{"0 🇩🇪 Один [country DE]"};
        // A valid array without a single object gives an empty list and no error, unlike a link
        // list with nothing usable in it.
        QTest::newRow("array without objects") << QStringLiteral("[1, \"a\", null]") << QStringList{};
        // An object without remarks gets a made-up name numbered from one, so index 0 becomes
        // number 1. Remarks that are present but empty stay empty, as the last entry of jsonBody()
        // shows.
        QTest::newRow("JSON scalar after base64")
            << base64(QStringLiteral("{}"), false) << QStringList{"0 Профиль 1 [notice]"};
    }

    void bodyForms() {
        QFETCH(QString, body);
        QFETCH(QStringList, profiles);
        const auto sub = parseSubscription(body, {}, kAt);
        QCOMPARE(describe(sub.profiles), profiles);
        // The parser takes the fetch time from its argument and not from the clock.
        QCOMPARE(sub.fetchedAt, kAt);
    }

    void urlSafeCasesAreMeaningful() {
        // The URL-safe rows above only test something if the two alphabets differ for these bodies.
        for (const auto& body : {linkBody(), jsonBody()}) {
            const auto urlSafe = base64(body, true);
            QVERIFY(urlSafe.contains(QLatin1Char('-')) || urlSafe.contains(QLatin1Char('_')));
            // A trailing equals sign proves that the padded and unpadded rows really differ; this
            // is what needingPadding() is for.
            QVERIFY(base64(body, false).endsWith(QLatin1Char('=')));
        }
    }

    void fullConfigNotices() {
        // The body has two entries without a server, one with a text and one without; just the
        // first gives a message, trimmed.
        const auto sub = parseSubscription(jsonBody(), {}, kAt);
        // Empty remarks are not messages; usable servers exist, so no notice kind.
        QCOMPARE(sub.notices, QStringList{QStringLiteral("Оплатите подписку")});
        QVERIFY(!sub.notice);
    }

    // Six message lines give four texts: the one with a blank name and the one with no name at all
    // are dropped. As no line is a server, the texts also decide the notice kind.
    void noticeOnlyBody() {
        const auto body = QStringList{kExpiredNotice,
                                      QStringLiteral("trojan://x@127.0.0.1:1#  Продлите в боте"),
                                      QStringLiteral("ss://YWVzOnB3@127.0.0.1:1/?plugin=x#Третья"),
                                      QStringLiteral("trojan://x@127.0.0.1:1#100%25 и %ZZ"),
                                      QStringLiteral("trojan://x@127.0.0.1:1#   "),
                                      QStringLiteral("vless://y@127.0.0.1:1")}
                              .join(QLatin1Char('\n'));
        for (const auto& form : {body, base64(body, true)}) {
            const auto sub = parseSubscription(form, {}, kAt);
            QVERIFY(sub.profiles.isEmpty());
            // A name with a broken escape is kept whole as written: because of %ZZ the valid %25
            // before it is not turned into a percent sign either.
            QCOMPARE(sub.notices,
                     (QStringList{"Подписка истекла", "Продлите в боте", "Третья", "100%25 и %ZZ"}));
            QVERIFY(sub.notice);
            // The first text says the subscription has expired; the other three do not change the
            // kind.
            QCOMPARE(name(*sub.notice), QStringLiteral("expired"));
        }
    }

    // The same message that sets a notice kind on its own must not do so once a server stands
    // beside it.
    void noticeLinesBesideServers() {
        const auto sub = parseSubscription(kExpiredNotice + QLatin1Char('\n') + kBerlin, {}, kAt);
        QCOMPARE(sub.notices, QStringList{QStringLiteral("Подписка истекла")});
        QCOMPARE(sub.profiles.size(), 1);
        // A usable server means the account is served; the texts stay for display only.
        QVERIFY(!sub.notice);
    }

    // The lines differ in small ways around what counts as a scheme, an address and a name. All
    // aim at the message address, so a line that is read as a link shows up as a notice.
    void linkLineShapes_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("notice"); // empty: the line is no notice
        QTest::newRow("capital scheme") << "VLESS://x@127.0.0.1:1#Caps"
                                        << "Caps";
        QTest::newRow("scheme with plus, minus, digit") << "a+b-1://x@127.0.0.1:1#Ok"
                                                        << "Ok";
        // U+212A is the Kelvin sign, which case-insensitive matching treats as the letter k, so it
        // passes as part of a scheme.
        QTest::newRow("kelvin sign folds into the scheme") << "\u212Aey://x@127.0.0.1:1#K"
                                                           << "K";
        QTest::newRow("underscore is no scheme") << "my_scheme://x@127.0.0.1:1#No"
                                                 << "";
        // The counterpart of the Kelvin sign: U+0131 does not fold to a plain i, so the line has
        // no valid scheme.
        QTest::newRow("dotless i is no scheme") << "v\u0131ess://x@127.0.0.1:1#No"
                                                << "";
        QTest::newRow("empty scheme") << "://x@127.0.0.1:1#No"
                                      << "";
        QTest::newRow("one slash") << "vless:/x@127.0.0.1:1#No"
                                   << "";
        QTest::newRow("blank inside scheme") << "vl ess://x@127.0.0.1:1#No"
                                             << "";
        // Only the first hash separates the address from the name; later ones belong to the name.
        QTest::newRow("name keeps later hashes") << "vless://x@127.0.0.1:1#a#b"
                                                 << "a#b";
        // Everything after the first hash is name, so the address is just x and the line does not
        // point at the message address.
        QTest::newRow("address ends at the first hash") << "vless://x#@127.0.0.1:1"
                                                        << "";
        // A lone carriage return ends a line, as old Mac files and some services write them.
        QTest::newRow("carriage return ends the line") << "vless://x@127.0.0.1:1#a\rb"
                                                       << "a";
        QTest::newRow("leading blanks trimmed") << "  \t trojan://x@127.0.0.1:1#T  "
                                                << "T";
    }

    void linkLineShapes() {
        QFETCH(QString, line);
        QFETCH(QString, notice);
        // parseLinkList is called directly because parseSubscription raises a format error when a
        // body gives neither a server nor a message, which is the expected state of half the rows.
        const auto links = parseLinkList(line);
        QCOMPARE(links.notices, notice.isEmpty() ? QStringList{} : QStringList{notice});
    }

    void notAFakeServer() {
        // Port 10 or another address is an ordinary (if useless) server line, not a message.
        const auto sub = parseSubscription(
            QStringLiteral("trojan://x@127.0.0.1:10#Ten\ntrojan://x@127.0.0.2:1#Two\n") + kBerlin, {}, kAt);
        QVERIFY(sub.notices.isEmpty());
        QCOMPARE(describe(sub.profiles),
                 (QStringList{"0 Ten [notice]", "1 Two [other]", "2 🇩🇪 Berlin [country DE]"}));
    }

    // Shows the order of precedence: a known status in the header, then the message texts, and
    // those only when there is no usable server.
    void statusHeaderWins_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("notice");
        // Blanks around the status are trimmed before it is looked up.
        QTest::newRow("over usable servers") << linkBody() << " expired "
                                             << "expired";
        // The text alone would give expired, so the result limit can only come from the header.
        QTest::newRow("over notice texts") << kExpiredNotice << "device_limit"
                                           << "limit";
        // The status is matched by case, so the capital letter makes it unknown and the result
        // comes from the text of the body.
        QTest::newRow("unknown status falls back to the texts") << kExpiredNotice << "Expired"
                                                                << "expired";
        // An unknown status with servers present leaves no notice at all, shown here as an empty
        // string.
        QTest::newRow("unknown status with servers") << linkBody() << "whatever"
                                                     << "";
    }

    void statusHeaderWins() {
        QFETCH(QString, body);
        QFETCH(QString, status);
        QFETCH(QString, notice);
        // The header name is in mixed case here and the names in otherHeaders are in lower case;
        // both spellings must be found.
        const auto sub = parseSubscription(body, headers({{"X-TQ-Status", status}}), kAt);
        QCOMPARE(sub.notice ? name(*sub.notice) : QString(), notice);
        // The status never hides the servers.
        QCOMPARE(sub.usable().size(), body == linkBody() ? 3 : 0);
    }

    // Two fixed messages tell apart a body that could not be read at all and one that was read but
    // held nothing of use. The word json in the message column is a marker for the branch in
    // formatErrors, not a text to compare.
    void formatErrors_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        const QString notBase64 = QStringLiteral("ответ не JSON и не base64");
        const QString noProfiles = QStringLiteral("в ответе нет поддерживаемых профилей");
        QTest::newRow("empty") << "" << notBase64;
        QTest::newRow("html") << "<html><body>Not found</body></html>" << notBase64;
        // Five characters leave one over after the group of four; it carries 6 bits, too few for a
        // byte, so the text is no base64.
        QTest::newRow("base64 of one char too many") << "YWJjZ" << notBase64;
        // The decoding succeeds here, so the complaint is about the missing profiles and no longer
        // about the form of the body.
        QTest::newRow("base64 of plain text") << base64("hello world", true) << noProfiles;
        QTest::newRow("only unsupported links")
            << "hysteria2://pw@h.example:443#a\ntuic://x@h:1\nnot a link" << noProfiles;
        // Message lines without text count for nothing, so this body is as empty as one of
        // unsupported links.
        QTest::newRow("only blank notice lines")
            << "trojan://x@127.0.0.1:1#  \nvless://a@127.0.0.1:1" << noProfiles;
        QTest::newRow("broken JSON") << "[{\"remarks\": 1"
                                     << "json";
        // Decoded text goes through the same choice between JSON and links as plain text, so the
        // JSON error has to surface here too.
        QTest::newRow("broken JSON in base64") << base64("{oops", false) << "json";
    }

    void formatErrors() {
        QFETCH(QString, body);
        QFETCH(QString, message);
        try {
            // The result is dropped on purpose: reaching the next line means that the parser
            // accepted a body it should refuse.
            parseSubscription(body, {}, kAt);
            QFAIL("no format error");
        } catch (const SubFormatError& error) {
            if (message == QLatin1String("json")) {
                // The JSON decoder's own text, not one of the parser's fixed ones.
                QVERIFY2(error.message().contains(QLatin1String("parse error")), qPrintable(error.message()));
            } else {
                QCOMPARE(error.message(), message);
            }
        }
    }

    // The decodes column separates a refusal from an empty result, which would look the same in
    // the expected text.
    void tryDecodeBase64_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("only blanks") << " \n\t" << false << "";
        QTest::newRow("padded") << "YWI=" << true << "ab";
        // Missing padding is accepted: two characters carry 12 bits, enough for one byte, and
        // three carry 18, enough for two.
        QTest::newRow("two short") << "YQ" << true << "a";
        QTest::newRow("one short") << "YWI" << true << "ab";
        QTest::newRow("one over") << "YWJjZ" << false << "";
        QTest::newRow("blanks inside") << " YW\r\nJj \t" << true << "abc";
        // The characters stand for 62, 63 and 60, which gives the bytes FB and FF. Neither is
        // valid UTF-8, so each becomes one replacement character and the decoding still counts as
        // a success.
        QTest::newRow("url-safe alphabet") << "-_8" << true << QString(2, QChar(0xFFFD));
        QTest::newRow("cyrillic") << base64("Привет", true) << true << "Привет";
        QTest::newRow("foreign character") << "YW!j" << false << "";
        // Padding may stand at the end only; two encoded texts run together are refused, not
        // decoded in part.
        QTest::newRow("padding inside") << "YQ==YQ==" << false << "";
        QTest::newRow("padding only") << "====" << false << "";
    }

    void tryDecodeBase64() {
        QFETCH(QString, text);
        QFETCH(bool, decodes);
        // The namespace is needed because the slot of the same name hides the function inside the
        // class.
        const auto result = torrelin::tryDecodeBase64(text);
        QCOMPARE(result.has_value(), decodes);
        QTEST(result.value_or(QString()), "expected");
    }

    // The rows check key words in any letter case, with and without ё, spread over several texts,
    // and the order of the rules.
    void classifyNotices_data() {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("kind");
        QTest::newRow("deleted") << QStringList{"Устройство удалено"} << QStringLiteral("deleted");
        QTest::newRow("expired") << QStringList{"ПОДПИСКА ИСТЕКЛА"} << QStringLiteral("expired");
        QTest::newRow("expired with ё") << QStringList{"Срок истёк"} << QStringLiteral("expired");
        QTest::newRow("inactive") << QStringList{"Ключ неактивен"} << QStringLiteral("expired");
        // The two halves of the message come as separate texts, so the rule must look at all of
        // them together; the next row shows that the first half alone is not enough.
        QTest::newRow("free over") << QStringList{"Бесплатные ГБ", "закончились"}
                                   << QStringLiteral("freeOver");
        QTest::newRow("free alone is other") << QStringList{"Бесплатные ГБ"} << QStringLiteral("other");
        QTest::newRow("device limit") << QStringList{"Достигнут лимит устройств"} << QStringLiteral("limit");
        QTest::newRow("banned") << QStringList{"Доступ ограничён"} << QStringLiteral("banned");
        QTest::newRow("banned without ё") << QStringList{"Доступ ограничен"} << QStringLiteral("banned");
        QTest::newRow("moved") << QStringList{"Мы переехали"} << QStringLiteral("moved");
        QTest::newRow("bot closed") << QStringList{"Этот бот закрыт"} << QStringLiteral("moved");
        QTest::newRow("no servers") << QStringList{"Нет доступных серверов"} << QStringLiteral("noServers");
        // This text also speaks of a limit, as the device row does, so the words about the bypass
        // have to lead to a kind of their own.
        QTest::newRow("bypass limit")
            << QStringList{"Лимит обхода исчерпан"} << QStringLiteral("bypassLimit");
        QTest::newRow("bypass limit in two words")
            << QStringList{"Лимит трафика", "для сложной сети"} << QStringLiteral("bypassLimit");
        // The order of the rules decides, not the order of the texts: the deleted device stands
        // second in the list and still wins.
        QTest::newRow("first rule wins")
            << QStringList{"Мы переехали", "Устройство удалено"} << QStringLiteral("deleted");
        QTest::newRow("other") << QStringList{"Привет"} << QStringLiteral("other");
    }

    void classifyNotices() {
        QFETCH(QStringList, texts);
        QTEST(name(torrelin::classifyNotices(texts)), "kind");
    }

    void noticeFromStatus_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("kind");
        // An empty kind means that the status is not recognised. Two statuses share noDevice,
        // blanks around a status are dropped, and capitals make it unknown.
        const std::pair<const char*, const char*> rows[] = {{"device_deleted", "deleted"},
                                                            {"expired", "expired"},
                                                            {"free_over", "freeOver"},
                                                            {"device_limit", "limit"},
                                                            {"banned", "banned"},
                                                            {"moved", "moved"},
                                                            {"no_nodes", "noServers"},
                                                            {"trial_used", "trialUsed"},
                                                            {"key_reset", "keyReset"},
                                                            {"no_device", "noDevice"},
                                                            {"devices_cleared", "noDevice"},
                                                            {" banned\t", "banned"},
                                                            {"BANNED", ""},
                                                            {"", ""},
                                                            {"ok", ""}};
        for (const auto& [status, kind] : rows) {
            QTest::newRow(status) << QString::fromLatin1(status) << QString::fromLatin1(kind);
        }
    }

    void noticeFromStatus() {
        QFETCH(QString, status);
        const auto kind = torrelin::noticeFromStatus(status);
        QTEST(kind ? name(*kind) : QString(), "kind");
    }

    // A missing header must give no kind, the same as an unknown status.
    void noStatusHeader() { QVERIFY(!torrelin::noticeFromStatus(std::nullopt)); }

    // A title may be plain or base64 behind a prefix; when nothing readable remains, a default
    // name takes its place so that the title is not left empty.
    void title_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain, trimmed") << "  Мой VPN "
                                        << "Мой VPN";
        QTest::newRow("base64 Cyrillic") << "base64:" + base64("Торрелин Плюс", false) << "Торрелин Плюс";
        // The prefix is matched in any letter case, and the encoded part may lack its padding.
        QTest::newRow("prefix in capitals, unpadded") << "BASE64:" + base64("Торрелин", true) << "Торрелин";
        QTest::newRow("undecodable") << "base64:!!!"
                                     << "Torrelin VPN";
        QTest::newRow("decodes to nothing") << "base64:"
                                            << "Torrelin VPN";
        QTest::newRow("blank") << "   "
                               << "Torrelin VPN";
    }

    void title() {
        QFETCH(QString, header);
        const auto sub = parseSubscription(linkBody(), headers({{"Profile-Title", header}}), kAt);
        QTEST(sub.info.title, "title");
    }

    // The left column is what leftBytes() must return: total less download, held between 0 and
    // total. Upload is reported but not subtracted.
    void userinfo_data() {
        QTest::addColumn<QString>("header");
        QTest::addColumn<qint64>("upload");
        QTest::addColumn<qint64>("download");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("expire"); // 0: none
        QTest::addColumn<qint64>("left");
        // With upload 1, download 2 and total 10 the result is 8 and not 7, as upload does not
        // count. An expiry of 0 means none.
        QTest::newRow("no expiry") << "upload=1; download=2; total=10; expire=0" << 1ll << 2ll << 10ll << 0ll
                                   << 8ll;
        // Keys are trimmed and matched in any letter case, a value that is no number counts as 0,
        // and unknown or malformed parts are passed over. The expiry is the very second of kAt.
        QTest::newRow("expiry and junk")
            << " Upload = 5 ;download=x;TOTAL=100;expire=1772357400;a=b=c;foo=1;;" << 5ll << 0ll << 100ll
            << 1772357400ll << 100ll;
        // The second total replaces the first, and 25 bytes used out of 20 give 0 left, not -5.
        QTest::newRow("later duplicate wins")
            << "total=1;total=20;download=25" << 0ll << 25ll << 20ll << 0ll << 0ll;
        // A total of 0 leaves 0 bytes to report, and a negative expiry is treated as none.
        QTest::newRow("no limit") << "download=99;total=0;expire=-5" << 0ll << 99ll << 0ll << 0ll << 0ll;
        // A negative download must not raise what is left above the total: 10 and not 15.
        QTest::newRow("negative download") << "download=-5;total=10" << 0ll << -5ll << 10ll << 0ll << 10ll;
        // Subtracting the smallest qint64 from the largest would overflow, so what is left has to
        // be bounded without computing that difference. The -1 in the expire column tells
        // userinfo() not to compare the date.
        QTest::newRow("hostile numbers")
            << "download=-9223372036854775808;total=9223372036854775807;expire="
               "9223372036854775807"
            << 0ll << std::numeric_limits<qint64>::min() << std::numeric_limits<qint64>::max() << -1ll
            << std::numeric_limits<qint64>::max();
    }

    void userinfo() {
        QFETCH(QString, header);
        QFETCH(qint64, expire);
        const auto sub = parseSubscription(linkBody(), headers({{"subscription-userinfo", header}}), kAt);
        QTEST(sub.info.upload, "upload");
        QTEST(sub.info.download, "download");
        QTEST(sub.info.total, "total");
        QTEST(sub.info.leftBytes(), "left");
        // Zero expects no date and a positive number expects that exact moment; a negative one
        // skips the comparison.
        if (expire == 0) {
            QVERIFY(!sub.info.expire);
        } else if (expire > 0) {
            QCOMPARE(sub.info.expire, QDateTime::fromSecsSinceEpoch(expire));
            // Equal moments compare as equal in any time zone, so the local time specification is
            // checked separately.
            QCOMPARE(sub.info.expire->timeSpec(), Qt::LocalTime);
        }
        // For a date beyond any calendar only "does not crash" and a bounded daysLeft matter.
        QVERIFY(sub.info.daysLeft(kAt) <= 99999);
    }

    void otherHeaders() {
        const auto sub =
            parseSubscription(linkBody(),
                              headers({{"support-url", " https://t.me/help "},
                                       {"announce", "base64:" + base64("Скидка 20%", true)},
                                       {"x-tq-plan", "free"},
                                       {"x-tq-quota", "hard"},
                                       {"x-tq-bot", "torrelin_bot"},
                                       {"x-tq-hint", base64("Пробный период уже был у @ivan", false)},
                                       {"x-tq-bot", "second_bot"}}),
                              kAt);
        // The address keeps its blanks, unlike the title and the announcement, which are trimmed.
        QCOMPARE(sub.info.supportUrl, QStringLiteral(" https://t.me/help "));
        QCOMPARE(sub.info.announce, QStringLiteral("Скидка 20%"));
        QCOMPARE(sub.info.plan, QStringLiteral("free"));
        QCOMPARE(sub.info.quota, QStringLiteral("hard"));
        // Of two equal headers the first is used, while within the userinfo header the later of
        // two equal keys wins.
        QCOMPARE(sub.info.bot, QStringLiteral("torrelin_bot"));
        // The hint was sent as base64 without a prefix, so the parser has to try decoding it
        // unasked.
        QCOMPARE(sub.info.hint, QStringLiteral("Пробный период уже был у @ivan"));
        // The plan alone is enough for this, as the quota here is hard.
        QVERIFY(sub.info.isFree());
    }

    // Goes straight to parseSubInfo with a map, to show which fields fall back to a default, which
    // stay unset and which keep the raw text.
    void absentHeaders() {
        HeaderMap map;
        map.insert("support-url", "  ");
        map.insert("x-tq-hint", "не base64!");
        map.insert("announce", "base64:%%%");
        const auto info = parseSubInfo(map);
        QCOMPARE(info.title, QStringLiteral("Torrelin VPN"));
        // A header with nothing but blanks counts as absent.
        QVERIFY(!info.supportUrl);
        // An announcement that does not decode is an empty one, not none.
        QCOMPARE(info.announce, std::optional<QString>(QString()));
        QVERIFY(!info.plan && !info.quota && !info.bot && !info.expire);
        // A hint that does not decode is shown as it came, unlike an announcement, whose prefix
        // promised base64.
        QCOMPARE(info.hint, QStringLiteral("не base64!"));
        QCOMPARE(info.download + info.upload + info.total, 0);
        QVERIFY(!info.isFree());
    }

    // The prefix is honoured only at the start of the trimmed text; a bad encoding behind it gives
    // an empty text and not the raw one.
    void decodeHeaderText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << " a b "
                               << "a b";
        QTest::newRow("base64 prefix mixed case") << " Base64:0J/RgNC40LLQtdGC "
                                                  << "Привет";
        QTest::newRow("bad base64") << "base64:@@"
                                    << "";
        QTest::newRow("prefix inside is plain") << "x base64:YQ"
                                                << "x base64:YQ";
    }

    void decodeHeaderText() {
        QFETCH(QString, text);
        QTEST(torrelin::decodeHeaderText(text), "expected");
    }

    // Days are rounded up, so the last started day still counts as one, and the result stays
    // between 0 and 99999.
    void daysLeft_data() {
        QTest::addColumn<qint64>("msAhead"); // min: no expiry
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("expired");
        const qint64 hour = 3600 * 1000;
        QTest::newRow("none") << std::numeric_limits<qint64>::min() << 0 << false;
        // 25 hours are one day and one hour, which rounds up to 2; exactly 24 hours stay 1.
        QTest::newRow("25 hours") << 25 * hour << 2 << false;
        QTest::newRow("exactly a day") << 24 * hour << 1 << false;
        QTest::newRow("one millisecond") << 1ll << 1 << false;
        // At the very moment of expiry no days are left, but the subscription is not expired yet;
        // that takes a moment strictly later.
        QTest::newRow("now") << 0ll << 0 << false;
        QTest::newRow("an hour ago") << -hour << 0 << true;
        // 400 years of 365 days are 146000 days, so the cap of 99999 applies.
        QTest::newRow("centuries") << 400ll * 365 * 24 * hour << 99999 << false;
    }

    void daysLeft() {
        QFETCH(qint64, msAhead);
        // The clock is read once and the same moment is used to set the expiry and to query it; a
        // second reading would upset the rows for one millisecond and for now.
        const QDateTime now = QDateTime::currentDateTime();
        SubInfo info;
        // The smallest qint64 serves as the mark for no expiry, so the field stays unset in that
        // row.
        if (msAhead != std::numeric_limits<qint64>::min()) {
            info.expire = now.addMSecs(msAhead);
        }
        QTEST(info.daysLeft(now), "days");
        QTEST(info.isExpired(now), "expired");
    }

    // Either field may make the subscription free, and the word is matched by case.
    void isFree_data() {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("quota");
        QTest::addColumn<bool>("free");
        QTest::newRow("free plan") << "free"
                                   << "" << true;
        QTest::newRow("free quota") << "paid"
                                    << "free" << true;
        QTest::newRow("hard quota") << "paid"
                                    << "hard" << false;
        QTest::newRow("neither") << ""
                                 << "" << false;
        QTest::newRow("case matters") << "Free"
                                      << "" << false;
    }

    void isFree() {
        QFETCH(QString, plan);
        QFETCH(QString, quota);
        SubInfo info;
        // An empty cell leaves the field unset, so the row neither checks missing values and not
        // empty strings.
        if (!plan.isEmpty()) {
            info.plan = plan;
        }
        if (!quota.isEmpty()) {
            info.quota = quota;
        }
        QTEST(info.isFree(), "free");
    }

    // One body with every kind the getters sort by, including two servers of the same name and a
    // message about the bypass limit.
    void getters() {
        const auto body = QStringList{kBerlin,
                                      QStringLiteral("trojan://a@yt.example:443#YouTube"),
                                      kBypassRoute,
                                      QStringLiteral("trojan://a@x.example:443#Просто сервер"),
                                      QStringLiteral("trojan://a@av.example:443#Авто"),
                                      QStringLiteral("trojan://a@x2.example:443#🇩🇪 Berlin"),
                                      QStringLiteral("trojan://a@127.0.0.1:1#Лимит сложной сети исчерпан")}
                              .join(QLatin1Char('\n'));
        const auto sub = parseSubscription(body, {}, kAt);
        // Index 1 is the YouTube entry, which is special and so not usable; the others keep the
        // numbers they had in the body.
        QCOMPARE(describe(sub.usable()),
                 (QStringList{"0 🇩🇪 Berlin [country DE]", "2 Обход [bypass]", "3 Просто сервер [other]",
                              "4 Авто [auto]", "5 🇩🇪 Berlin [country DE]"}));
        QCOMPARE(sub.autoProfile()->index, 4);
        QCOMPARE(describe(sub.countries()),
                 (QStringList{"0 🇩🇪 Berlin [country DE]", "5 🇩🇪 Berlin [country DE]"}));
        QCOMPARE(describe(sub.bypass()), QStringList{"2 Обход [bypass]"});
        QCOMPARE(describe(sub.others()), QStringList{"3 Просто сервер [other]"});
        // The limit is read from the message texts, so it is known even though the servers beside
        // it keep the notice unset.
        QVERIFY(sub.bypassLimitReached());
        QVERIFY(!sub.notice);

        // Two profiles have this name, at 0 and 5; the first one is returned.
        QCOMPARE(sub.byRemarks(QStringLiteral("🇩🇪 Berlin"))->index, 0);
        QVERIFY(!sub.byRemarks(QStringLiteral("YouTube")));   // special is never picked
        QVERIFY(!sub.byRemarks(QStringLiteral("🇩🇪 berlin"))); // exact match only

        const auto none = parseSubscription(kExpiredNotice, {}, kAt);
        QVERIFY(!none.autoProfile());
        // Some other message, here about expiry, must not pass for a reached bypass limit.
        QVERIFY(!none.bypassLimitReached());
    }

    void endpointSignature() {
        const auto body = QStringLiteral(R"([
  {"remarks": "a", "outbounds": [
     {"tag": "proxy-1", "protocol": "vless", "settings": {"vnext": [{"address": "z.example", "port": 443}]}},
     {"tag": "proxy-2", "protocol": "vless", "settings": {"vnext": [{"address": "2001:db8::1", "port": 8443}]}}]},
  {"remarks": "b", "outbounds": [
     {"tag": "proxy", "protocol": "trojan", "settings": {"servers": [{"address": "z.example", "port": 443}]}},
     {"tag": "direct", "protocol": "freedom"}]},
  {"remarks": "c", "outbounds": [
     {"tag": "main", "protocol": "trojan", "settings": {"servers": [{"address": "a.example", "port": 80}]}}]}
])");
        const auto sub = parseSubscription(body, {}, kAt);
        // The signature lists each endpoint once and in sorted order: z.example:443 occurs in two
        // entries but appears once, and the direct outbound adds nothing. An IPv6 address is put
        // in brackets to set it apart from the port, and the bracket sorts before the letters.
        QCOMPARE(torrelin::endpointSignature(sub),
                 QStringLiteral("[2001:db8::1]:8443,a.example:80,z.example:443"));
        // Without a subscription the signature is empty, so the caller needs no check of its own.
        QCOMPARE(torrelin::endpointSignature(std::nullopt), QString());
    }

    void fullConfigsGoThroughExitDemotion() {
        const auto body = QStringLiteral(R"([
  {"remarks": "📺 Видео", "outbounds": [
     {"tag": "proxy", "protocol": "vless", "settings": {"vnext": [{"address": "v.example", "port": 443}]}},
     {"tag": "yt-tw", "protocol": "vless", "settings": {"vnext": [{"address": "hop.example", "port": 443}]}}]},
  {"remarks": "🇩🇪 A", "outbounds": [
     {"tag": "proxy", "protocol": "vless", "settings": {"vnext": [{"address": "a.example", "port": 443}]}}]},
  {"remarks": "🇩🇪 Hop", "outbounds": [
     {"tag": "proxy", "protocol": "vless", "settings": {"vnext": [{"address": "hop.example", "port": 443}]}}]},
  {"remarks": "🇩🇪 C", "outbounds": [
     {"tag": "proxy", "protocol": "vless", "settings": {"vnext": [{"address": "c.example", "port": 443}]}}]}
])");
        // The special entry has a second outbound to hop.example. The entry whose own server is
        // that address loses its country and becomes special as well, while its neighbours A and C
        // keep theirs.
        QCOMPARE(describe(parseSubscription(body, {}, kAt).profiles),
                 (QStringList{"0 📺 Видео [special]", "1 🇩🇪 A [country DE]", "2 🇩🇪 Hop [special]",
                              "3 🇩🇪 C [country DE]"}));
        // Share links never carry exit hops, so they are not demoted.
        const auto links = parseSubscription(
            QStringLiteral("trojan://a@hop.example:443#🇩🇪 Hop\ntrojan://a@b.example:443#🇩🇪 B"), {}, kAt);
        QCOMPARE(describe(links.profiles), (QStringList{"0 🇩🇪 Hop [country DE]", "1 🇩🇪 B [country DE]"}));
    }

    void deeplyNestedEntriesAreSkipped() {
        // Profiles are copied around the app; a hostile nesting depth must not reach them.
        const QString deepLink = QStringLiteral("vless://id@deep.example:443?type=xhttp&extra=") +
                                 QStringLiteral("%5B").repeated(50000) +
                                 QStringLiteral("%5D").repeated(50000) + QStringLiteral("#Deep");
        const auto links = parseSubscription(deepLink + QLatin1Char('\n') + kBerlin, {}, kAt);
        // The dropped link takes no index, so the server after it has 0.
        QCOMPARE(describe(links.profiles), QStringList{"0 🇩🇪 Berlin [country DE]"});

        const QString deepConfig = QStringLiteral(R"({"remarks": "Deep", "x": )") +
                                   QString(50000, QLatin1Char('[')) + QString(50000, QLatin1Char(']')) +
                                   QLatin1Char('}');
        const auto configs =
            parseSubscription(QLatin1Char('[') + deepConfig + QStringLiteral(R"(, {"remarks": "🇩🇪 Ok",
            "outbounds": [{"tag": "proxy", "protocol": "vless", "settings": {"vnext": [{"address": "ok.example",
            "port": 443}]}}]}])"),
                              {}, kAt);
        // In an array the skipped entry keeps its position, so the server after it has 1, unlike
        // in the list of links.
        QCOMPARE(describe(configs.profiles), QStringList{"1 🇩🇪 Ok [country DE]"});
    }

    // No results are listed, since these bodies just have to end in a profile list or a format
    // error, without a crash or another exception.
    void hostileBodies_data() {
        QTest::addColumn<QString>("body");
        const QString deep = QString(200000, QLatin1Char('['));
        QTest::newRow("deep arrays") << deep + QString(200000, QLatin1Char(']'));
        QTest::newRow("deep arrays unclosed") << deep;
        QTest::newRow("deep inside a config")
            << "[{\"outbounds\":" + deep + QString(200000, QLatin1Char(']')) + "}]";
        QTest::newRow("deep objects") << QString("{\"a\":").repeated(100000) + "1" + QString(100000, '}');
        // The array holds a NUL and two unpaired surrogates. The length has to be passed
        // explicitly, less one for the terminator, or the text would end at the NUL.
        static const char16_t broken[] = u"vless://\0\xD800@h:1#\xDC00";
        QTest::newRow("nul and invalid utf-16") << QString::fromUtf16(broken, std::size(broken) - 1);
        // The ports are far too large, negative, and 2 to the 64th less one; a careless conversion
        // to an integer could turn them into something that looks valid.
        QTest::newRow("huge numbers") << R"([{"outbounds":[{"tag":"proxy","settings":{"vnext":[{"address":"a",
            "port":1e308}]}},{"tag":"proxy","settings":{"address":"b","port":-1e308}},
            {"tag":"proxy","settings":{"address":"c","port":18446744073709551615}}]}])";
        QTest::newRow("wrong types everywhere")
            << R"([{"remarks":[],"outbounds":[{"tag":{},"protocol":1,"settings":{"vnext":{},"servers":[[]],
               "peers":"x","address":{}},"streamSettings":[]}],"routing":{"balancers":{},"rules":"x"}}])";
        QTest::newRow("links of many schemes")
            << "ss://\nvmess://!!!\nvless://@:\ntrojan://a@[::1\n://\n#\nss://@@@@";
        // About a million characters (1 << 20 is 1048576) on one line, to show up matching that
        // recurses or slows down with length.
        QTest::newRow("long line") << "vless://" + QString(1 << 20, QLatin1Char('a')) + "@h:1";
    }

    void hostileBodies() {
        QFETCH(QString, body);
        // Each body is tried as it is and in base64, so the decoded path meets the same input; its
        // first 100 characters also go in as the userinfo header.
        for (const auto& form : {body, base64(body, false)}) {
            try {
                const auto sub =
                    parseSubscription(form, headers({{"subscription-userinfo", form.left(100)}}), kAt);
                for (const auto& profile : sub.profiles) {
                    for (const auto& endpoint : profile.endpoints) {
                        // Whatever number the body gave, an endpoint that reaches a profile must
                        // have a port from 1 to 65535.
                        QVERIFY(endpoint.port > 0 && endpoint.port <= 65535);
                    }
                }
            } catch (const SubFormatError&) {
                // the only way the parser may fail
            } catch (...) {
                QFAIL("the parser threw something other than a format error");
            }
        }
    }
};

// The class with Q_OBJECT is declared in a source file, so the moc output has to be included after
// it; without that its meta-object code is missing at link time.
TORRELIN_TEST_MAIN(SubParserTest)
#include "subparser.moc"
