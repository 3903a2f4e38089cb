// The account without an engine: which phase the account's state leaves by table, the facts a
// notice keeps, and what sign-out and a rejected sign-in do to the saved account.

#include "core/engine/accountduty.h"
#include "core/engine/wording.h"

#include "support/async.h"
#include "support/testmain.h"

#include <QTemporaryDir>

using namespace torrelin;
using namespace torrelin::test;

namespace {

// A fixed clock for the host, the cache's timestamp and the expiry dates, so that results don't
// depend on the day of the run.
const QDateTime kAccountNow(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);

// -1: no notice.
std::optional<SubData> withNotice(int notice) {
    // The hint is set whatever the notice, so the rows also prove that it becomes the error text
    // for `trialUsed` alone. Of the two notice lines, the first is expected as the error's title
    // and the second as its text.
    SubData s;
    if (notice >= 0) {
        s.notice = static_cast<NoticeKind>(notice);
        s.notices = {QStringLiteral("Аккаунт заблокирован"), QStringLiteral("Напишите в поддержку")};
    }
    s.info.hint = QStringLiteral("пробный период уже был");
    return s;
}

// The engine as the duty sees it: a record of what the duty asked.
struct AccountEngine {
    // `stops` keeps the reason of each requested stop; the counters tell how often the duty asked
    // to reset the phase and to forget the best choice.
    QStringList stops;
    int resets = 0;
    int forgets = 0;

    // The callbacks capture `this`, so this record must outlive each duty built from the host; the
    // tests declare it first for that reason. Callbacks that no test observes do nothing or return
    // an empty value.
    AccountDuty::Host host() {
        AccountDuty::Host h;
        h.now = [] { return kAccountNow; };
        h.client = [] { return SubscriptionClient(DeviceInfo{}, SubClientSettings{}); };
        h.busy = [] { return false; };
        h.tunnelPort = [] { return std::optional<quint16>(); };
        // A coroutine that finishes without suspending. The reason is taken by value, so the
        // coroutine frame owns its copy.
        h.stop = [this](QString reason) -> QCoro::Task<void> {
            stops << reason;
            co_return;
        };
        h.apply = [] {};
        h.resetPhase = [this] { ++resets; };
        h.keyReset = [](std::optional<QString>) {};
        h.publish = [] {};
        h.checkNetwork = []() -> QCoro::Task<NetCheck> { co_return NetCheck{}; };
        h.forgetBest = [this] { ++forgets; };
        return h;
    }
};

} // namespace

// The table tests call applyAccount and keepInfo directly, with no duty or host. The sign-out and
// sign-in tests build an AccountDuty over a Storage in a temporary directory and read the effects
// from both the recorder and the disk.
class AccountDutyTest : public QObject {
    Q_OBJECT

private slots:
    // Every row starts from the same failure, set up in phases(): a title, the text held in
    // `failure` and the kind `offline`. A row that expects `failure` therefore says the text was
    // left alone, and one that expects an empty text says it was cleared.
    void phases_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("notice"); // -1: none
        QTest::addColumn<VpnPhase>("before");
        QTest::addColumn<bool>("noticeErrorBefore");
        QTest::addColumn<VpnPhase>("after");
        QTest::addColumn<QString>("text"); // the error text left, empty: none
        QTest::addColumn<bool>("noticeError");
        const QString failure = QStringLiteral("ошибка подключения");
        // Being signed out outweighs everything else, even a running connection.
        QTest::newRow("signed out, over a connection")
            << false << -1 << VpnPhase::protected_ << false << VpnPhase::noAccount << QString() << false;
        QTest::newRow("account stop over")
            << true << -1 << VpnPhase::expired << false << VpnPhase::ready << QString() << false;
        QTest::newRow("first account")
            << true << -1 << VpnPhase::noAccount << false << VpnPhase::ready << QString() << false;
        // This row and the next differ only in the flag. An error that came from a notice ends
        // with the notice and gives `ready`; an error from a failed connect is not the account's
        // to clear, so phase and text stay.
        QTest::newRow("the notice's error over")
            << true << -1 << VpnPhase::error << true << VpnPhase::ready << QString() << false;
        QTest::newRow("a failed connect stays")
            << true << -1 << VpnPhase::error << false << VpnPhase::error << failure << false;
        QTest::newRow("a connection stays")
            << true << -1 << VpnPhase::protected_ << false << VpnPhase::protected_ << failure << false;
        // A notice takes over from an earlier connection failure, and the old text must not linger
        // under the new phase.
        QTest::newRow("deleted, a failure's text gone") << true << int(NoticeKind::deleted) << VpnPhase::error
                                                        << false << VpnPhase::deleted << QString() << false;
        QTest::newRow("expired") << true << int(NoticeKind::expired) << VpnPhase::protected_ << false
                                 << VpnPhase::expired << QString() << false;
        QTest::newRow("free traffic over") << true << int(NoticeKind::freeOver) << VpnPhase::ready << false
                                           << VpnPhase::freeOver << QString() << false;
        QTest::newRow("key reset") << true << int(NoticeKind::keyReset) << VpnPhase::ready << false
                                   << VpnPhase::keyReset << QString() << false;
        QTest::newRow("trial used, with its hint")
            << true << int(NoticeKind::trialUsed) << VpnPhase::ready << false << VpnPhase::trialUsed
            << QStringLiteral("пробный период уже был") << false;
        QTest::newRow("device limit") << true << int(NoticeKind::limit) << VpnPhase::bypass << false
                                      << VpnPhase::deviceLimit << QString() << false;
        // The one notice here that ends in the general `error` phase. The flag has to be raised
        // with it, otherwise a later state without the notice could not tell this error from a
        // failed connect and would leave it standing.
        QTest::newRow("banned: an error of the notice")
            << true << int(NoticeKind::banned) << VpnPhase::ready << false << VpnPhase::error
            << QStringLiteral("Напишите в поддержку") << true;
    }

    void phases() {
        QFETCH(bool, signedIn);
        QFETCH(int, notice);
        QFETCH(VpnPhase, before);
        QFETCH(bool, noticeErrorBefore);
        ConnState draft;
        draft.phase = before;
        // Title, text and kind all start with values other than the cleared ones, so a field that
        // applyAccount forgets to reset shows up.
        draft.errorTitle = QStringLiteral("Заголовок");
        draft.errorText = QStringLiteral("ошибка подключения");
        draft.errorKind = ErrorKind::offline;
        bool noticeError = noticeErrorBefore;

        // Changes both the draft and the flag in place.
        applyAccount(draft, noticeError, signedIn, withNotice(notice));

        QTEST(draft.phase, "after");
        QFETCH(QString, text);
        // A missing text and an empty one count as the same here.
        QCOMPARE(draft.errorText.value_or(QString()), text);
        QTEST(noticeError, "noticeError");
        if (noticeError) {
            QCOMPARE(draft.errorTitle, QStringLiteral("Аккаунт заблокирован"));
        } else if (text.isEmpty()) {
            QVERIFY(!draft.errorTitle);
        }
        // When the old failure is cleared or replaced by a notice, its `offline` kind must go too.
        // Rows that keep a text without a notice error skip this check.
        if (text.isEmpty() || noticeError) {
            QCOMPARE(draft.errorKind, ErrorKind::generic);
        }
    }

    void noSubscriptionYet() {
        ConnState draft;
        draft.phase = VpnPhase::keyReset;
        bool noticeError = false;
        // Signed in with no subscription data yet counts like having no notice: the account phase
        // `keyReset` gives way to `ready`.
        applyAccount(draft, noticeError, true, std::nullopt);
        QCOMPARE(draft.phase, VpnPhase::ready);
    }

    // The old facts are kept only if all three hold: the fresh data carries a notice, it has no
    // expiry of its own, and the old data has one. The first row meets all three, and each of the
    // others breaks one.
    void noticeKeepsKnownFacts_data() {
        QTest::addColumn<bool>("notice");
        QTest::addColumn<bool>("freshExpiry");
        QTest::addColumn<bool>("oldExpiry");
        QTest::addColumn<bool>("kept");
        QTest::newRow("notice without expiry") << true << false << true << true;
        QTest::newRow("notice with its own expiry") << true << true << true << false;
        QTest::newRow("no notice") << false << false << true << false;
        QTest::newRow("nothing known before") << true << false << false << false;
    }

    void noticeKeepsKnownFacts() {
        QFETCH(bool, notice);
        QFETCH(bool, freshExpiry);
        QFETCH(bool, oldExpiry);
        SubData fresh;
        if (notice) {
            fresh.notice = NoticeKind::other;
        }
        if (freshExpiry) {
            fresh.info.expire = kAccountNow.addDays(3);
        }
        SubData old;
        // A marker: the fresh data leaves its download unset, so 42 in the result can only have
        // come from the old data.
        old.info.download = 42;
        if (oldExpiry) {
            old.info.expire = kAccountNow.addDays(10);
        }
        const SubData out = keepInfo(fresh, old);
        QTEST(out.info.download == 42, "kept");
    }

    void signOutForgetsTheAccount() {
        QTemporaryDir dir;
        Storage storage(dir.path());
        storage.ensure();
        QVERIFY(storage.saveSubUrl(QStringLiteral("https://sub.example/sub/abc")));
        QVERIFY(storage.saveSubCache(CachedSub{QStringLiteral("broken"), {}, kAccountNow}));
        EngineTiming timing;
        AccountEngine engine;
        AccountDuty account(timing, storage, nullptr, engine.host());
        account.load();
        account.loadCache(); // a cache that does not parse leaves no subscription
        QCOMPARE(account.url(), QStringLiteral("https://sub.example/sub/abc"));
        QVERIFY(!account.sub());

        runTask(account.logout());

        // Exactly one of each: the connection is stopped, the best choice forgotten and the phase
        // reset.
        QCOMPARE(engine.stops.size(), 1);
        QCOMPARE(engine.forgets, 1);
        QCOMPARE(engine.resets, 1);
        QVERIFY(!account.signedIn());
        QVERIFY(!storage.loadSubUrl());
        QVERIFY(!storage.loadSubCache());
        // A second duty over the same storage stands for the next start. It proves that the
        // account is gone from the disk and not just from the first duty's memory.
        AccountDuty again(timing, storage, nullptr, engine.host());
        again.load();
        QVERIFY(!again.signedIn());
    }

    void rejectedInputLeavesTheAccount() {
        QTemporaryDir dir;
        Storage storage(dir.path());
        storage.ensure();
        QVERIFY(storage.saveSubUrl(QStringLiteral("https://sub.example/sub/abc")));
        EngineTiming timing;
        AccountEngine engine;
        AccountDuty account(timing, storage, nullptr, engine.host());
        account.load();

        // The input is neither a link nor a code, so login answers with the error text instead of
        // signing in.
        QCOMPARE(runTask(account.login(QStringLiteral("не ссылка и не код"))), unknownKeyText());

        // The refusal must come before anything is touched: no stop, no phase reset, and the old
        // address intact in memory and on disk.
        QVERIFY(engine.stops.isEmpty());
        QCOMPARE(engine.resets, 0);
        QCOMPARE(account.url(), QStringLiteral("https://sub.example/sub/abc"));
        QCOMPARE(storage.loadSubUrl(), QStringLiteral("https://sub.example/sub/abc"));
    }
};

TORRELIN_TEST_MAIN(AccountDutyTest)
#include "accountduty.moc"
