/*
 * Feeds manifests, version strings, addresses and resume marks to an Updater built from fixed
 * settings, and compares what comes back with expected values or with the exact Russian rejection
 * text. Most manifest rows start from one accepted manifest in which a helper replaces or drops a
 * single key, so a rejection can be pinned on that key. Table cells carry JSON as serialized text,
 * which the test body parses again before the call. The slots share one updater, except the port
 * test, which also builds its own from changed hosts.
 */
#include "core/service/updater.h"
#include "support/fakeplatform.h"

#include "support/testmain.h"

using namespace torrelin;

namespace {

// 64 lower-case hex digits, a 16-digit run repeated four times. The letters in it matter: with
// digits alone, toUpper() would change nothing and the lower-casing checks would prove nothing.
const QString kSha = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// Starts from the build's defaults and overrides the fields the expectations depend on. The
// version 0.3.15 is written out again in compare(), so the two must change together.
UpdaterSettings settings() {
    UpdaterSettings s = UpdaterSettings::fromBuild(BuildSettings::defaults(), QString());
    s.siteHost = QStringLiteral("torrelin.example");
    s.subHost = QStringLiteral("sub.torrelin.example");
    s.appVersion = QStringLiteral("0.3.15");
    return s;
}

// The accepted manifest behind the rows. The blanks around the notes are deliberate:
// parsedValues() expects them trimmed. It also expects this version, size and mandatory flag, so a
// change here needs one there.
Json good() {
    return Json{
        {"version", "0.3.16"},          {"url", "https://torrelin.example/files/Torrelin-Setup-0.3.16.exe"},
        {"sha256", kSha.toStdString()}, {"size", 1234},
        {"notes", "  Исправления  "},   {"mandatory", true}};
}

// Table cells hold JSON as text.
QByteArray cell(const Json& json) {
    return QByteArray::fromStdString(json.dump());
}

// Works on a fresh copy of good(), so no row affects another. A key that good() lacks would be
// added rather than replaced.
QByteArray with(const char* key, Json value) {
    Json json = good();
    json[key] = std::move(value);
    return cell(json);
}

// Removes the key altogether, which is a different input from a null value; the size rows try
// both.
QByteArray without(const char* key) {
    Json json = good();
    json.erase(key);
    return cell(json);
}

Json parsed(const QByteArray& text) {
    return Json::parse(text.toStdString());
}

} // namespace

class UpdateManifestTest : public QObject {
    Q_OBJECT

    platform::FakePlatform _os;
    // Must stay declared after _os: members are initialised in declaration order, and this one is
    // constructed from _os.
    Updater _updater{_os, settings()};

private slots:
    // An empty reason marks a manifest that must be accepted; parse() derives the expected
    // presence of a result from it.
    void parse_data() {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("reason");

        QTest::newRow("good") << cell(good()) << QString();
        QTest::newRow("not an object: array") << cell(Json::array({good()})) << "не JSON-объект";
        QTest::newRow("not an object: text") << cell(Json("0.3.16")) << "не JSON-объект";
        QTest::newRow("not an object: null") << cell(Json()) << "не JSON-объект";

        // The version rows together bound the format: one to four numeric parts of at most five
        // digits, an optional lower-case v, and an optional suffix of 1 to 32 characters after a
        // hyphen or plus.
        QTest::newRow("version: v prefix") << with("version", "v0.3.16") << QString();
        QTest::newRow("version: one part") << with("version", "1") << QString();
        QTest::newRow("version: four parts") << with("version", "1.2.3.4") << QString();
        QTest::newRow("version: five parts") << with("version", "1.2.3.4.5") << "плохая версия";
        QTest::newRow("version: five digits") << with("version", "99999.0") << QString();
        QTest::newRow("version: six digits") << with("version", "999999.0") << "плохая версия";
        QTest::newRow("version: suffix") << with("version", "0.3.16-beta.1") << QString();
        QTest::newRow("version: build suffix") << with("version", "0.3.16+b7") << QString();
        QTest::newRow("version: 32-char suffix")
            << with("version", "1.0-" + std::string(32, 'a')) << QString();
        QTest::newRow("version: 33-char suffix")
            << with("version", "1.0-" + std::string(33, 'a')) << "плохая версия";
        QTest::newRow("version: empty suffix") << with("version", "1.0-") << "плохая версия";
        QTest::newRow("version: slash in suffix") << with("version", "1.0-a/../b") << "плохая версия";
        // Outer white space is dropped before the check, so the final line break here does no
        // harm, while the one in the next row stays inside the value and fails it.
        QTest::newRow("version: trimmed") << with("version", "  0.3.16\n") << QString();
        QTest::newRow("version: inner newline") << with("version", "0.3.16\nx") << "плохая версия";
        QTest::newRow("version: trailing dot") << with("version", "0.3.") << "плохая версия";
        // Stricter than comparing: compare_data() has a row where the same upper-case V is skipped
        // as a prefix.
        QTest::newRow("version: V upper prefix") << with("version", "V1.0") << "плохая версия";
        // These are digits to Unicode but not to ASCII, so a check that accepts every Unicode
        // digit would let the row through.
        QTest::newRow("version: Arabic-Indic digits") << with("version", "\u0661.\u0662") << "плохая версия";
        // The number must be refused, not converted: as the text "1" it would pass, as the
        // one-part row shows.
        QTest::newRow("version: number") << with("version", 1) << "плохая версия";
        QTest::newRow("version: missing") << without("version") << "плохая версия";

        // Scheme, user information, host and type failures share this one reason, so these rows
        // can't tell which of the checks refused.
        const QString notOurs = QStringLiteral("адрес не https или не наш домен");
        QTest::newRow("url: sub host") << with("url", "https://sub.torrelin.example/x.exe") << QString();
        QTest::newRow("url: upper-case host") << with("url", "https://TORRELIN.example/x.exe") << QString();
        // The configured hosts carry no port here, which leaves the port open; pinnedPort() covers
        // hosts written with one.
        QTest::newRow("url: other port allowed")
            << with("url", "https://torrelin.example:8443/x.exe") << QString();
        QTest::newRow("url: plain http") << with("url", "http://torrelin.example/x.exe") << notOurs;
        QTest::newRow("url: user information")
            << with("url", "https://u:p@torrelin.example/x.exe") << notOurs;
        QTest::newRow("url: user only") << with("url", "https://u@torrelin.example/x.exe") << notOurs;
        QTest::newRow("url: other host") << with("url", "https://evil.example/x.exe") << notOurs;
        // Begins with our host name, as the next row ends with it. Both must fail, so hosts have
        // to be compared whole, not by prefix or ending.
        QTest::newRow("url: suffix trick")
            << with("url", "https://torrelin.example.evil.example/x.exe") << notOurs;
        QTest::newRow("url: deeper sub") << with("url", "https://a.sub.torrelin.example/x.exe") << notOurs;
        QTest::newRow("url: file") << with("url", "file:///C:/x.exe") << notOurs;
        QTest::newRow("url: relative") << with("url", "/x.exe") << notOurs;
        QTest::newRow("url: not text") << with("url", Json::object()) << notOurs;
        QTest::newRow("url: missing") << without("url") << notOurs;

        QTest::newRow("sha256: upper case") << with("sha256", kSha.toUpper().toStdString()) << QString();
        QTest::newRow("sha256: 63 digits") << with("sha256", kSha.left(63).toStdString()) << "плохой sha256";
        QTest::newRow("sha256: 65 digits") << with("sha256", (kSha + "0").toStdString()) << "плохой sha256";
        QTest::newRow("sha256: not hex") << with("sha256", std::string(64, 'g')) << "плохой sha256";
        // 63 digits, a line break and a zero make 65 characters, so the length is wrong as well as
        // the content.
        QTest::newRow("sha256: trailing newline inside")
            << with("sha256", (kSha.left(63) + "\n0").toStdString()) << "плохой sha256";
        QTest::newRow("sha256: missing") << without("sha256") << "плохой sha256";

        QTest::newRow("size: missing") << without("size") << QString();
        QTest::newRow("size: null") << with("size", nullptr) << QString();
        QTest::newRow("size: zero") << with("size", 0) << QString();
        // 300 * 1024 * 1024 = 314572800. The limit itself is accepted and one byte more is
        // refused.
        QTest::newRow("size: 300 MiB") << with("size", 314572800) << QString();
        QTest::newRow("size: above 300 MiB") << with("size", 314572801) << "плохой размер";
        QTest::newRow("size: negative") << with("size", -1) << "плохой размер";
        // The largest unsigned 64-bit value. It doesn't fit a qint64, where it would wrap to -1,
        // so it has to end as a refusal and not as a size.
        QTest::newRow("size: huge") << with("size", 18446744073709551615ull) << "плохой размер";
        // A number with a fraction part of zero counts as whole; 1.5 in the next row doesn't.
        QTest::newRow("size: whole float") << with("size", 1024.0) << QString();
        QTest::newRow("size: fraction") << with("size", 1.5) << "плохой размер";
        QTest::newRow("size: text") << with("size", "1234") << "плохой размер";

        // Version, url and sha256 are all bad, and the version's reason is expected, so the
        // version has to be checked before the other two.
        QTest::newRow("order: first failing rule wins")
            << cell(Json{{"version", "x"}, {"url", "http://evil"}, {"sha256", "z"}}) << "плохая версия";
    }
    void parse() {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, reason);
        const auto [info, why] = _updater.parseUpdateManifest(Json::parse(manifest.toStdString()));
        // The reason is compared first because a failed QCOMPARE leaves the function, and the text
        // says more than a missing result.
        QCOMPARE(why, reason);
        QCOMPARE(info.has_value(), reason.isEmpty());
    }

    void parsedValues() {
        const auto [info, reason] =
            _updater.parseUpdateManifest(parsed(with("sha256", kSha.toUpper().toStdString())));
        // Leaves the slot on failure, so the dereferences below run only with a value present.
        QVERIFY(info);
        QCOMPARE(info->version, QStringLiteral("0.3.16"));
        QCOMPARE(info->sha256, kSha); // stored lower-cased
        QCOMPARE(info->size, qint64(1234));
        QCOMPARE(info->notes, QStringLiteral("Исправления"));
        QVERIFY(info->mandatory);

        // Only the value true makes an update mandatory; notes of the wrong type count as none.
        const auto loose = _updater.parseUpdateManifest(parsed(with("mandatory", "true"))).first;
        QVERIFY(loose && !loose->mandatory);
        // An absent size is accepted and reads as unset.
        QVERIFY(!_updater.parseUpdateManifest(parsed(without("size"))).first->size);
        QCOMPARE(_updater.parseUpdateManifest(parsed(with("notes", 5))).first->notes, QString());
    }

    void notesAreCut() {
        // Each letter takes two bytes in UTF-8, 5000 in all, yet 2000 is expected: the limit
        // counts UTF-16 units, not bytes.
        const QString long2500 = QString(2500, QChar(u'ж'));
        QCOMPARE(
            _updater.parseUpdateManifest(parsed(with("notes", long2500.toStdString()))).first->notes.size(),
            qsizetype(2000));
        // A pair that would straddle the cut goes whole.
        const QString emoji = QString(1999, QChar(u'a')) + QStringLiteral("😀tail");
        const QString cut =
            _updater.parseUpdateManifest(parsed(with("notes", emoji.toStdString()))).first->notes;
        // The emoji is a surrogate pair in units 2000 and 2001. A plain cut after 2000 units would
        // keep half of it, so the result ends one unit earlier, at 1999.
        QCOMPARE(cut, QString(1999, QChar(u'a')));
    }

    // The expected value is the sign of the row's version against 0.3.15: 1 for newer, -1 for
    // older.
    void compare_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("expected");
        QTest::newRow("same") << "0.3.15" << 0;
        QTest::newRow("v prefix newer") << "v0.3.16" << 1;
        QTest::newRow("V prefix newer") << "V0.3.16" << 1;
        QTest::newRow("shorter newer") << "0.4" << 1;
        QTest::newRow("missing parts are zero") << "0.3.15.0" << 0;
        QTest::newRow("missing parts older") << "0.3" << -1;
        QTest::newRow("beta equals release") << "0.3.15-beta" << 0;
        QTest::newRow("build equals release") << "0.3.15+7" << 0;
        QTest::newRow("cut at blank") << "0.3.16 beta" << 1;
        QTest::newRow("older") << "0.3.9" << -1;
        // As numbers 100 is above 15; as text "100" would sort before "15". The "older" row is the
        // reverse case, with 9 against 15.
        QTest::newRow("numbers, not text") << "0.3.100" << 1;
        QTest::newRow("major wins") << "1.0" << 1;
        // Read as 0.0.99: the second part, 0 against 3, decides before the 99 is reached.
        QTest::newRow("not a number counts as zero") << "0.x.99" << -1;
        QTest::newRow("blank") << "" << -1;
        QTest::newRow("padded") << "  0.3.16  " << 1;
    }
    void compare() {
        QFETCH(QString, version);
        QFETCH(int, expected);
        const int got = _updater.compareVersions(version);
        // Reduced to its sign, so the test doesn't depend on how large a nonzero result is.
        QCOMPARE((got > 0) - (got < 0), expected);
        // The order is antisymmetric.
        const int back = Updater::compareVersions(QStringLiteral("0.3.15"), version);
        QCOMPARE((back > 0) - (back < 0), -expected);
    }

    void pinnedPort() {
        // A host written with a port pins it: tests use that for their two loopback servers.
        UpdaterSettings s = settings();
        s.siteHost = QStringLiteral("127.0.0.1:4431");
        s.subHost = QStringLiteral("127.0.0.1:4432");
        const Updater pinned(_os, s);
        QVERIFY(pinned.updateUrlAllowed(QUrl(QStringLiteral("https://127.0.0.1:4431/a"))));
        QVERIFY(pinned.updateUrlAllowed(QUrl(QStringLiteral("https://127.0.0.1:4432/a"))));
        QVERIFY(!pinned.updateUrlAllowed(QUrl(QStringLiteral("https://127.0.0.1:4433/a"))));
        // Without a port an https address means 443, which is neither of the pinned ones.
        QVERIFY(!pinned.updateUrlAllowed(QUrl(QStringLiteral("https://127.0.0.1/a"))));
        QVERIFY(!pinned.updateUrlAllowed(QUrl(QStringLiteral("https://localhost:4431/a"))));
        // The list comparison is sensitive to order: the site host comes first, the sub host
        // second.
        QCOMPARE(pinned.manifestUrls(),
                 QStringList({QStringLiteral("https://127.0.0.1:4431/app/windows.json"),
                              QStringLiteral("https://127.0.0.1:4432/app/windows.json")}));
        QCOMPARE(_updater.manifestUrls(),
                 QStringList({QStringLiteral("https://torrelin.example/app/windows.json"),
                              QStringLiteral("https://sub.torrelin.example/app/windows.json")}));
    }

    void resume_data() {
        QTest::addColumn<QByteArray>("mark");
        QTest::addColumn<bool>("wanted");
        // Must equal the time resume() passes in, or the ages in the row names no longer hold.
        const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
        // A negative argument gives a time in the future.
        auto at = [&now](qint64 secondsAgo) {
            return now.addSecs(-secondsAgo).toString(Qt::ISODateWithMs).toStdString();
        };
        auto mark = [&at](qint64 secondsAgo) {
            return cell(Json{{"connect", true}, {"at", at(secondsAgo)}});
        };
        QTest::newRow("14 minutes old") << mark(14 * 60) << true;
        QTest::newRow("16 minutes old") << mark(16 * 60) << false;
        // 899 seconds is still accepted and 900 isn't, so the age limit is exclusive.
        QTest::newRow("just under 15 minutes") << mark(15 * 60 - 1) << true;
        QTest::newRow("exactly 15 minutes") << mark(15 * 60) << false;
        // A mark slightly ahead of the clock is tolerated; the limit lies somewhere between this
        // row and the next.
        QTest::newRow("30 s in the future") << mark(-30) << true;
        QTest::newRow("90 s in the future") << mark(-90) << false;
        // 14:55 at +03:00 is 11:55 UTC, five minutes before the fixed noon. Ignoring the offset
        // would put it almost three hours ahead and refuse it.
        QTest::newRow("local time with offset")
            << cell(Json{{"connect", true}, {"at", "2026-03-01T14:55:00+03:00"}}) << true;
        QTest::newRow("connect false") << cell(Json{{"connect", false}, {"at", at(60)}}) << false;
        QTest::newRow("connect as text") << cell(Json{{"connect", "true"}, {"at", at(60)}}) << false;
        QTest::newRow("no time") << cell(Json{{"connect", true}}) << false;
        QTest::newRow("bad time") << cell(Json{{"connect", true}, {"at", "вчера"}}) << false;
        // This is the fixed noon itself in epoch seconds, so the row is refused for its type, not
        // for its age.
        QTest::newRow("time as number") << cell(Json{{"connect", true}, {"at", 1772366400}}) << false;
        QTest::newRow("not an object") << cell(Json::array({true})) << false;
    }
    void resume() {
        QFETCH(QByteArray, mark);
        QFETCH(bool, wanted);
        // The current time is an argument, so the outcome doesn't depend on the machine's clock.
        QCOMPARE(_updater.resumeWanted(Json::parse(mark.toStdString()),
                                       QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)),
                 wanted);
    }
};

TORRELIN_TEST_MAIN(UpdateManifestTest)
#include "updatemanifest.moc"
