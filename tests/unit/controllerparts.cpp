// The decisions the controller's parts make, as pure functions: what a deep link asks for, what
// a look at the support chat means, whom the push poller asks, which reports a change of state
// raises and when the update installs itself.
#include "app/deeplinks.h"
#include "app/notifications.h"
#include "app/reports.h"
#include "app/supportchat.h"
#include "app/updates.h"

#include "support/testmain.h"

using namespace torrelin;
using namespace std::chrono_literals;

// addColumn() and QFETCH look column types up in Qt's meta-type system, so a custom type has to be
// known there before a table uses it. The macro specialises a Qt template and must stay at global
// scope, outside the namespace below.
Q_DECLARE_METATYPE(torrelin::DeepLink::Kind)
Q_DECLARE_METATYPE(std::optional<std::chrono::milliseconds>)

namespace {

// The fields are filled by position: the id, whether the user wrote the message, then the text.
// False marks the support side, and only such entries can make the chat unread in supportNews().
SupportEntry reply(const char* id, const QString& text = QStringLiteral("ответ")) {
    return SupportEntry{QString::fromUtf8(id), false, text, {}};
}

SupportEntry question(const char* id) {
    return SupportEntry{QString::fromUtf8(id), true, QStringLiteral("вопрос"), {}};
}

// A fixed instant serves both as the start of the connection and as the mark of the one already
// reported, so the two compare equal without reading the clock.
const QDateTime kSince = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

} // namespace

// Qt Test pairs each slot with the slot of the same name plus _data and runs it once per row.
// Rename both together, or the test loses its rows.
class ControllerPartsTest : public QObject {
    Q_OBJECT

private slots:
    void deepLinks_data() {
        using Kind = DeepLink::Kind;
        QTest::addColumn<QString>("link");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("message");

        QTest::newRow("not ours") << "https://import?url=https://a.test/s/1" << Kind::none << ""
                                  << "";
        QTest::newRow("unknown host") << "torrelin://settings?to=diag" << Kind::none << ""
                                      << "";
        QTest::newRow("open") << "torrelin://open?to=renew&msg=7" << Kind::open << "renew"
                              << "7";
        // A byte order mark and blanks around the link are dropped, and scheme and host match in
        // any case.
        QTest::newRow("open, case and blanks")
            << QStringLiteral("\uFEFF TORRELIN://OPEN?to=support ") << Kind::open << "support"
            << "";
        // QUrlQuery::queryItemValue() returns the first match, so a lookup built on it would give
        // renew here and fail.
        QTest::newRow("repeated key keeps the last")
            << "torrelin://open?to=renew&to=invite" << Kind::open << "invite"
            << "";
        QTest::newRow("friend code") << "torrelin://import?ref=AB_12-x" << Kind::friendCode << "AB_12-x"
                                     << "";
        // The value is decoded first and trimmed next, so %20AB12%20 becomes AB12 before the code
        // is checked. Checking earlier would reject it for its blanks.
        QTest::newRow("friend code trimmed")
            << "torrelin://import?ref=%20AB12%20" << Kind::friendCode << "AB12"
            << "";
        // A rejected code still comes back in target, decoded as UTF-8.
        QTest::newRow("crafted code") << "torrelin://import?ref=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82!"
                                      << Kind::badCode << QStringLiteral("Привет!") << "";
        // Every letter here is acceptable, so length alone turns the link into badCode: 33
        // characters are too many.
        QTest::newRow("code too long")
            << "torrelin://import?ref=" + QString(33, u'a') << Kind::badCode << QString(33, u'a') << "";
        QTest::newRow("ref wins over url")
            << "torrelin://import?ref=AB&url=https://a.test/s/1" << Kind::friendCode << "AB"
            << "";
        // A ref that is blank after decoding counts as absent, not as a bad code, so the url gets
        // its turn.
        QTest::newRow("blank ref falls to url")
            << "torrelin://import?ref=%20&url=https://a.test/s/1" << Kind::import_ << "https://a.test/s/1"
            << "";
        QTest::newRow("url") << "torrelin://import?url=https%3A%2F%2Fa.test%2Fs%2F1%3Fx%3D1" << Kind::import_
                             << "https://a.test/s/1?x=1"
                             << "";
        QTest::newRow("bot code") << "torrelin://import?code=K7Q2" << Kind::import_ << "K7Q2"
                                  << "";
        // Precedence goes by key, not by position: code comes first in the link and still loses.
        QTest::newRow("url wins over code")
            << "torrelin://import?code=K7Q2&url=https://a.test/s/1" << Kind::import_ << "https://a.test/s/1"
            << "";
        QTest::newRow("nothing to import") << "torrelin://import?url=%20" << Kind::none << ""
                                           << "";
    }

    void deepLinks() {
        QFETCH(QString, link);
        QFETCH(DeepLink::Kind, kind);
        QFETCH(QString, target);
        QFETCH(QString, message);
        const DeepLink read = readDeepLink(link);
        QCOMPARE(read.kind, kind);
        QCOMPARE(read.target, target);
        QCOMPARE(read.message, message);
    }

    // A row gives the messages, the known count from the previous look and the id of the last
    // reply read. The unread mark and the toast are expected separately, since a chat can be
    // unread without anything being announced.
    void supportNews_data() {
        QTest::addColumn<QList<SupportEntry>>("messages");
        QTest::addColumn<qsizetype>("known");
        QTest::addColumn<QString>("seen");
        QTest::addColumn<bool>("unread");
        QTest::addColumn<std::optional<QString>>("toast");

        const QList<SupportEntry> answered{question("1"), reply("2", QStringLiteral("Готово"))};
        const std::optional<QString> none;
        QTest::newRow("empty") << QList<SupportEntry>{} << qsizetype(0) << "" << false << none;
        // A known count of 0 means there is nothing to compare with, so an old reply sets the mark
        // but raises no toast.
        QTest::newRow("first look learns quietly") << answered << qsizetype(0) << "" << true << none;
        QTest::newRow("a new reply") << answered << qsizetype(1) << "" << true
                                     << std::optional(QStringLiteral("Ответ поддержки: Готово"));
        // Two messages were known and two are there, so the toast is not repeated, while the reply
        // stays unread.
        QTest::newRow("nothing new") << answered << qsizetype(2) << "" << true << none;
        QTest::newRow("reply already read") << answered << qsizetype(1) << "2" << false << none;
        // The last message is the user's, yet the newest reply is still 2, which equals seen.
        // Comparing seen with the last message of the list would wrongly mark the chat unread.
        QTest::newRow("the user wrote after the read reply")
            << (answered + QList<SupportEntry>{question("3")}) << qsizetype(2) << "2" << false << none;
        QTest::newRow("the user's own message only")
            << QList<SupportEntry>{question("1")} << qsizetype(0) << "" << false << none;
        // Only the reply counts towards the 60 characters, not the prefix: 61 letters become 60
        // and an ellipsis. The known count of 3 exceeds the single message listed, so a shorter
        // list also counts as changed.
        QTest::newRow("long reply cut at 60")
            << QList<SupportEntry>{reply("9", QString(61, u'я'))} << qsizetype(3) << "8" << true
            << std::optional(QStringLiteral("Ответ поддержки: ") + QString(60, u'я') + QStringLiteral("…"));
        QTest::newRow("reply of exactly 60 stays whole")
            << QList<SupportEntry>{reply("9", QString(60, u'я'))} << qsizetype(3) << "8" << true
            << std::optional(QStringLiteral("Ответ поддержки: ") + QString(60, u'я'));
    }

    void supportNews() {
        QFETCH(QList<SupportEntry>, messages);
        QFETCH(qsizetype, known);
        QFETCH(QString, seen);
        QFETCH(bool, unread);
        QFETCH(std::optional<QString>, toast);
        // The slot has the same name and hides the free function inside the class, so the
        // namespace must be spelled out. The other tests do this for the same reason.
        const SupportNews news = torrelin::supportNews(messages, known, seen);
        QCOMPARE(news.unread, unread);
        QCOMPARE(news.toast, toast);
    }

    void pushTarget_data() {
        QTest::addColumn<std::optional<QString>>("link");
        QTest::addColumn<QString>("base");
        QTest::addColumn<std::optional<QString>>("token");

        // Taken from the build settings, so the fallback rows follow the configured host.
        const QString site = QStringLiteral("https://") + BuildSettings::defaults().siteHost;
        const std::optional<QString> none;
        QTest::newRow("subscription link") << std::optional<QString>("https://svc.test/sub/TOKEN")
                                           << "https://svc.test" << std::optional<QString>("TOKEN");
        // The base keeps the scheme in lower case, the host and the port, but drops user and
        // password. The token is the last non-empty path segment, so the trailing slash does not
        // hide it.
        QTest::newRow("port, user, query and fragment")
            << std::optional<QString>("HTTP://me:pw@svc.test:8443/a/b/TOKEN/?x=1#f") << "http://svc.test:8443"
            << std::optional<QString>("TOKEN");
        QTest::newRow("no path") << std::optional<QString>("https://svc.test") << "https://svc.test" << none;
        QTest::newRow("no link") << none << site << none;
        // Stored text that is not a web link gives the build's own site and no token.
        QTest::newRow("bot code stored") << std::optional<QString>("K7Q2") << site << none;
        QTest::newRow("other scheme") << std::optional<QString>("ftp://svc.test/sub/TOKEN") << site << none;
    }

    void pushTarget() {
        QFETCH(std::optional<QString>, link);
        QFETCH(QString, base);
        QFETCH(std::optional<QString>, token);
        // Device, version and switched-off categories do not vary by row: they must arrive
        // unchanged whichever base and token the link yields.
        DeviceInfo device;
        device.hwid = QStringLiteral("hw");
        device.os = QStringLiteral("Windows 11");
        device.model = QStringLiteral("Box");
        const BuildSettings build = BuildSettings::defaults();
        const PushTarget target = torrelin::pushTarget(link, build, device, {QStringLiteral("news")});
        QCOMPARE(target.base, base);
        QCOMPARE(target.token, token);
        QCOMPARE(target.hwid, QStringLiteral("hw"));
        QCOMPARE(target.os, QStringLiteral("Windows 11"));
        QCOMPARE(target.model, QStringLiteral("Box"));
        QCOMPARE(target.version, build.appVersion);
        QCOMPARE(target.catsOff, QStringList{QStringLiteral("news")});
    }

    // An empty title list means that no report may be raised.
    void automaticReports_data() {
        QTest::addColumn<VpnPhase>("from");
        QTest::addColumn<VpnPhase>("to");
        QTest::addColumn<ErrorKind>("errorKind");
        QTest::addColumn<std::optional<double>>("mbps");
        QTest::addColumn<bool>("reportedThisConnection");
        QTest::addColumn<QStringList>("titles");

        const std::optional<double> unmeasured;
        QTest::newRow("an error") << VpnPhase::connecting << VpnPhase::error << ErrorKind::generic
                                  << unmeasured << false << QStringList{"Ошибка подключения"};
        // The report belongs to entering the error phase; staying in it must not send another.
        QTest::newRow("an error that stays") << VpnPhase::error << VpnPhase::error << ErrorKind::generic
                                             << unmeasured << false << QStringList{};
        QTest::newRow("offline is no fault") << VpnPhase::connecting << VpnPhase::error << ErrorKind::offline
                                             << unmeasured << false << QStringList{};
        QTest::newRow("captive is no fault") << VpnPhase::connecting << VpnPhase::error << ErrorKind::captive
                                             << unmeasured << false << QStringList{};
        QTest::newRow("all down") << VpnPhase::connecting << VpnPhase::error << ErrorKind::allDown
                                  << unmeasured << false << QStringList{"Ошибка подключения"};
        // The limit is tested on the raw speed: 9.96 is below 10 and is reported, although the
        // title rounds it to 10.0. Rounding first would lose this report.
        QTest::newRow("slow") << VpnPhase::protected_ << VpnPhase::protected_ << ErrorKind::generic
                              << std::optional(9.96) << false << QStringList{"Низкая скорость 10.0 Мбит/с"};
        // Bypass counts as connected too, and the speed is judged even on the step that enters the
        // phase.
        QTest::newRow("slow in bypass")
            << VpnPhase::connecting << VpnPhase::bypass << ErrorKind::generic << std::optional(2.04) << false
            << QStringList{"Низкая скорость 2.0 Мбит/с"};
        QTest::newRow("slow, already told")
            << VpnPhase::protected_ << VpnPhase::protected_ << ErrorKind::generic << std::optional(3.0)
            << true << QStringList{};
        QTest::newRow("ten is fast enough")
            << VpnPhase::protected_ << VpnPhase::protected_ << ErrorKind::generic << std::optional(10.0)
            << false << QStringList{};
        QTest::newRow("slow but not connected")
            << VpnPhase::protected_ << VpnPhase::ready << ErrorKind::generic << std::optional(3.0) << false
            << QStringList{};
    }

    void automaticReports() {
        QFETCH(VpnPhase, from);
        QFETCH(VpnPhase, to);
        QFETCH(ErrorKind, errorKind);
        QFETCH(std::optional<double>, mbps);
        QFETCH(bool, reportedThisConnection);
        QFETCH(QStringList, titles);
        ConnState old;
        old.phase = from;
        ConnState now;
        now.phase = to;
        now.errorKind = errorKind;
        now.downMbps = mbps;
        now.since = kSince;
        // The mark holds the start time of the connection already reported. Equal to now.since, it
        // silences a second low speed report for that connection.
        const auto lowSpeedSince = reportedThisConnection ? std::optional(kSince) : std::nullopt;
        QStringList got;
        for (const ReportRequest& report : torrelin::automaticReports(old, now, lowSpeedSince)) {
            got.append(report.title);
        }
        QCOMPARE(got, titles);
    }

    void errorReportCarriesTheEngineWords() {
        ConnState old;
        old.phase = VpnPhase::connecting;
        ConnState now;
        now.phase = VpnPhase::error;
        now.errorTitle = QStringLiteral("Сервер не отвечает");
        now.errorText = QStringLiteral("таймаут");
        const auto reports = torrelin::automaticReports(old, now, std::nullopt);
        // The extra parentheses keep the preprocessor from splitting the braced list at its commas
        // into more macro arguments.
        QCOMPARE(reports, (QList<ReportRequest>{{"error", "Сервер не отвечает", "таймаут"}}));
    }

    void quietUpdate_data() {
        QTest::addColumn<bool>("mandatory");
        QTest::addColumn<std::optional<std::chrono::milliseconds>>("idle");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("installs");

        using ms = std::chrono::milliseconds;
        const std::optional<ms> unknown;
        QTest::newRow("in use, on screen") << false << std::optional<ms>(1min) << false << false << false;
        QTest::newRow("mandatory") << true << std::optional<ms>(1min) << false << true << true;
        // The threshold is inclusive, and enough idle time outweighs an open window and a live
        // connection. The next row, one millisecond short, must not install.
        QTest::newRow("away") << false << std::optional<ms>(10min) << false << true << true;
        QTest::newRow("almost away") << false << std::optional<ms>(10min - 1ms) << false << true << false;
        QTest::newRow("hidden, disconnected") << false << std::optional<ms>(1min) << true << false << true;
        // With only one minute idle, a hidden window is enough only while disconnected.
        QTest::newRow("hidden, guarding a connection")
            << false << std::optional<ms>(1min) << true << true << false;
        // Unknown idle time never counts as away, so only the hidden, disconnected case can still
        // install.
        QTest::newRow("idle unknown, on screen") << false << unknown << false << false << false;
        QTest::newRow("idle unknown, hidden") << false << unknown << true << false << true;
    }

    void quietUpdate() {
        QFETCH(bool, mandatory);
        QFETCH(std::optional<std::chrono::milliseconds>, idle);
        QFETCH(bool, hidden);
        QFETCH(bool, connected);
        QFETCH(bool, installs);
        // The braces fill the fields by position, and hidden and connected are both bool, so
        // swapping them would still compile.
        QCOMPARE(installsQuietly({mandatory, idle, hidden, connected}, 10min), installs);
    }
};

TORRELIN_TEST_MAIN(ControllerPartsTest)
#include "controllerparts.moc"
