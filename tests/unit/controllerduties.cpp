// The controller's own duties: deep links, outside addresses, the close question, problem
// reports, the freeze detector, the silent update, support replies and push set-up. Every
// collaborator is scripted; nothing reaches the network, the disk or the operating system.
#include "app/controller.h"

#include "core/base/log.h"
#include "support/async.h"
#include "support/controllerfakes.h"
#include "support/testmain.h"
#include "support/testpaths.h"

using namespace torrelin;
using namespace torrelin::test;
using namespace std::chrono_literals;

namespace {

// The last path segment is a marker: the error report test searches the sent detail for it to
// prove that the subscription key was cut out. Keep it distinctive, or that check loses its
// meaning.
const QString kSubLink = QStringLiteral("https://svc.test/sub/SECRETTOKEN");

// Both at() and get() throw when the key is absent or the value is not a string, so a lost or
// retyped field fails the test and cannot pass as an empty text.
QString text(const Json& json, const char* key) {
    return QString::fromStdString(json.at(key).get<std::string>());
}

// The second field tells who wrote the entry: false for support, true for the user. The unread
// mark and the reply toast depend on it.
SupportEntry fromSupport(const char* id, const QString& body) {
    return SupportEntry{QString::fromUtf8(id), false, body, {}};
}
SupportEntry fromUser(const char* id) {
    return SupportEntry{QString::fromUtf8(id), true, QStringLiteral("вопрос"), {}};
}

} // namespace

// The slots share no rig: each builds its own ControllerRig, sets up the fakes, normally calls
// init(), then drives one part of r.c and compares what the fakes recorded. Starting state, such
// as the link, the preferences and the environment, has to be set before init(), because init()
// already acts on it. A slot ending in _data supplies the rows for the slot of the same name.
class ControllerDutiesTest : public QObject {
    Q_OBJECT

private slots:
    // --- deep links ---

    void openLinks_data() {
        // The names and types here must match the QFETCH lines in openLinks(), and each row
        // streams its values in this column order.
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("withApi");
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<QList<AppPage>>("pages");
        QTest::addColumn<QStringList>("engineCalls");

        // The expected addresses come from the build settings, so the rows stay true when the site
        // or the bot changes.
        const QString cabinet = QStringLiteral("https://") + BuildSettings::defaults().siteHost + "/cabinet/";
        const QString bot = BuildSettings::defaults().botLink;
        const QList<AppPage> none;
        // Without an api the renew page can't be shown, so the cabinet opens outside the app. The
        // next row has an api and must stay inside.
        QTest::newRow("renew without api") << "torrelin://open?to=renew" << false << VpnPhase::ready
                                           << QStringList{cabinet} << none << QStringList{};
        QTest::newRow("renew with api") << "torrelin://open?to=renew" << true << VpnPhase::ready
                                        << QStringList{} << QList<AppPage>{AppPage::renew} << QStringList{};
        QTest::newRow("support with api")
            << "torrelin://open?to=support" << true << VpnPhase::ready << QStringList{}
            << QList<AppPage>{AppPage::support} << QStringList{};
        // Unlike renew and invite, support has no outside fallback: without an api neither a page
        // nor an address opens.
        QTest::newRow("support without api") << "torrelin://open?to=support" << false << VpnPhase::ready
                                             << QStringList{} << none << QStringList{};
        QTest::newRow("invite without api") << "torrelin://open?to=invite" << false << VpnPhase::ready
                                            << QStringList{bot} << none << QStringList{};
        // This target does two things: it shows the settings page and starts the check.
        QTest::newRow("update") << "torrelin://open?to=update" << false << VpnPhase::ready << QStringList{}
                                << QList<AppPage>{AppPage::settings} << QStringList{"checkUpdate"};
        QTest::newRow("connect when ready") << "torrelin://open?to=connect" << false << VpnPhase::ready
                                            << QStringList{} << none << QStringList{"connect"};
        // A connect link acts only from the ready phase. In this row and the next it must reach
        // the engine with nothing, so a repeated click can't drop or restart a connection.
        QTest::newRow("connect when connected")
            << "torrelin://open?to=connect" << false << VpnPhase::protected_ << QStringList{} << none
            << QStringList{};
        QTest::newRow("connect when connecting")
            << "torrelin://open?to=connect" << false << VpnPhase::connecting << QStringList{} << none
            << QStringList{};
        // The inner address is encoded so that its own "?a=1" is not taken for a parameter of the
        // outer link. Decoding turns %3A, %2F, %3F and %3D into ":", "/", "?" and "=", and msg=7
        // stays out of the opened address.
        QTest::newRow("url https") << "torrelin://open?to=url%3Ahttps%3A%2F%2Fsvc.test%2Fnews%3Fa%3D1&msg=7"
                                   << false << VpnPhase::ready << QStringList{"https://svc.test/news?a=1"}
                                   << none << QStringList{};
        // Deep links are stricter than addresses().open(), which accepts plain http: here only the
        // https form opens.
        QTest::newRow("url http") << "torrelin://open?to=url:http://svc.test/" << false << VpnPhase::ready
                                  << QStringList{} << none << QStringList{};
        QTest::newRow("url file") << "torrelin://open?to=url:file:///etc/passwd" << false << VpnPhase::ready
                                  << QStringList{} << none << QStringList{};
        QTest::newRow("other scheme") << "https://open?to=connect" << false << VpnPhase::ready
                                      << QStringList{} << none << QStringList{};
    }

    void openLinks() {
        QFETCH(QString, link);
        QFETCH(bool, withApi);
        QFETCH(VpnPhase, phase);
        QFETCH(QStringList, opened);
        QFETCH(QList<AppPage>, pages);
        QFETCH(QStringList, engineCalls);
        ControllerRig r(false, phase);
        // The subscription link is what gives the account an api, so the rows without an api leave
        // it unset.
        if (withApi) {
            r.engine.link = kSubLink;
        }
        r.init();
        // init() may call the engine itself. Clearing the list leaves only the calls caused by the
        // link, so the comparison can be exact.
        r.engine.calls.clear();
        runTask(r.c->links().handle(link));
        QCOMPARE(r.desktop.opened, opened);
        QCOMPARE(r.c->nav().pages(), pages);
        QCOMPARE(r.engine.calls, engineCalls);
    }

    void openLinkReportsTheOpenedItem() {
        // An empty "to" leads nowhere, so the only effect left to observe is the report of msg,
        // decoded from "item%2042" to "item 42".
        ControllerRig r;
        r.init();
        runTask(r.c->links().handle(QStringLiteral("torrelin://open?to=&msg=item%2042")));
        QCOMPARE(r.service->script.pushOpened, QStringList{QStringLiteral("item 42")});

        // The same kind of link in demo mode must not report anything.
        ControllerRig demo(true);
        demo.init();
        runTask(demo.c->links().handle(QStringLiteral("torrelin://open?to=&msg=1")));
        QVERIFY(demo.service->script.pushOpened.isEmpty());
    }

    void inviteSharesOrCopies() {
        ControllerRig r;
        r.engine.link = kSubLink;
        r.init();
        // The referral is scripted after init() because it is fetched when the user invites, not
        // at start.
        r.service->script.referral =
            ReferralLink{QStringLiteral("AB12"), QStringLiteral("https://svc.test/r/AB12")};
        runTask(r.c->account().inviteFriend());
        QCOMPARE(r.desktop.shared.size(), 1);
        QVERIFY(r.desktop.shared.first().startsWith(
            QStringLiteral("Torrelin — 7 дней в подарок|Пользуюсь Torrelin")));
        QVERIFY(r.desktop.shared.first().endsWith(QStringLiteral("https://svc.test/r/AB12 (код AB12)")));
        // A working share shows no toast. The toast belongs to the clipboard fallback below, where
        // the user has to be told that the text still needs sending.
        QCOMPARE(r.c->notices().takeToast(), std::nullopt);

        r.desktop.shareWorks = false;
        runTask(r.c->account().inviteFriend());
        QCOMPARE(r.desktop.copied.size(), 1);
        QCOMPARE(r.c->notices().takeToast(),
                 QStringLiteral("Текст приглашения скопирован — отправьте его другу"));
    }

    void importLinks_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<std::optional<QString>>("loginAnswer");
        QTest::addColumn<QStringList>("engineCalls");
        QTest::addColumn<std::optional<QString>>("toast");
        QTest::addColumn<std::optional<QString>>("friendCode");
        // One empty optional serves three columns: as loginAnswer it means that sign-in succeeds,
        // as toast that nothing is shown, and as friendCode that none was stored.
        const std::optional<QString> none;
        QTest::newRow("url, no account")
            << "torrelin://import?url=https%3A%2F%2Fsvc.test%2Fsub%2FNEW" << VpnPhase::noAccount << none
            << QStringList{"login https://svc.test/sub/NEW"}
            << std::optional(QStringLiteral("Подписка добавлена — нажмите большую кнопку")) << none;
        QTest::newRow("code, no account")
            << "torrelin://import?code=ABC123" << VpnPhase::noAccount << none << QStringList{"login ABC123"}
            << std::optional(QStringLiteral("Подписка добавлена — нажмите большую кнопку")) << none;
        // The text returned by a refused login is shown to the user word for word.
        QTest::newRow("login refused")
            << "torrelin://import?code=ABC123" << VpnPhase::noAccount
            << std::optional(QStringLiteral("Код не найден")) << QStringList{"login ABC123"}
            << std::optional(QStringLiteral("Код не найден")) << none;
        // The link is the one the rig already holds, so neither a login nor a question follows,
        // just a notice.
        QTest::newRow("same link") << "torrelin://import?url=" +
                                          QString::fromUtf8(QUrl::toPercentEncoding(kSubLink))
                                   << VpnPhase::ready << none << QStringList{}
                                   << std::optional(QStringLiteral("Эта подписка уже добавлена")) << none;
        // A friend's code takes priority over a url in the same link: the code is stored for the
        // gift and no login is made with the url.
        QTest::newRow("ref, no account")
            << "torrelin://import?ref=FRIEND7&url=https://x.test/sub/A" << VpnPhase::noAccount << none
            << QStringList{}
            << std::optional(QStringLiteral("Код друга FRIEND7 добавлен — нажмите «Подарок от друга»"))
            << std::optional(QStringLiteral("FRIEND7"));
        QTest::newRow("ref, account")
            << "torrelin://import?ref=FRIEND7" << VpnPhase::ready << none << QStringList{}
            << std::optional(QStringLiteral("Подарок по коду друга — только для нового аккаунта")) << none;
        // The success toast quotes the code, so a ref that is really a sentence has to be dropped
        // whole. Otherwise anybody's link could put its own words into a message from the app.
        QTest::newRow("ref that is a message")
            << "torrelin://import?ref=Ваш+аккаунт+взломан,+зайдите+на+evil.test" << VpnPhase::noAccount
            << none << QStringList{} << none << none;
        QTest::newRow("empty") << "torrelin://import?url=" << VpnPhase::noAccount << none << QStringList{}
                               << none << none;
    }

    void importLinks() {
        QFETCH(QString, link);
        QFETCH(VpnPhase, phase);
        QFETCH(std::optional<QString>, loginAnswer);
        QFETCH(QStringList, engineCalls);
        QFETCH(std::optional<QString>, toast);
        QFETCH(std::optional<QString>, friendCode);
        ControllerRig r(false, phase);
        // The link is set only for phases that imply an account, so that the engine's link and
        // phase agree.
        if (phase != VpnPhase::noAccount) {
            r.engine.link = kSubLink;
        }
        r.init();
        r.engine.calls.clear();
        r.engine.loginAnswer = loginAnswer;
        runTask(r.c->links().handle(link));
        QCOMPARE(r.engine.calls, engineCalls);
        QCOMPARE(r.c->notices().takeToast(), toast);
        QCOMPARE(r.c->account().friendCode(), friendCode);
    }

    void importOverAnAccountAsksFirst() {
        ControllerRig r;
        r.engine.link = kSubLink;
        r.init();
        const QString hostile =
            QStringLiteral("torrelin://import?url=https%3A%2F%2Fevil.test%2Fsub%2FTHEIRKEY");

        // Nobody to ask: the account stays.
        runTask(r.c->links().handle(hostile));
        // With no askImport callback the import counts as refused. Replacing an account needs an
        // explicit yes.
        QCOMPARE(r.count(r.engine.calls, "login"), 0);

        QList<ImportQuestion> asked;
        // The callback captures this by reference, so changing the variable later changes the next
        // reply without registering a new callback. Both captured variables must outlive the
        // tasks.
        bool answer = false;
        r.c->links().askImport = [&](ImportQuestion q) -> QCoro::Task<bool> {
            asked.append(q);
            co_return answer;
        };
        runTask(r.c->links().handle(hostile));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().host, QStringLiteral("evil.test"));
        // The question carries a masked form of the link, so the key itself never reaches the
        // dialog.
        QVERIFY(!asked.first().masked.contains(QStringLiteral("THEIRKEY")));
        QCOMPARE(r.count(r.engine.calls, "login"), 0);
        QCOMPARE(r.engine.link, kSubLink);
        // Declining is silent: the old link stays and no toast appears.
        QCOMPARE(r.c->notices().takeToast(), std::nullopt);

        // A bot code is asked about too, without showing it.
        runTask(r.c->links().handle(QStringLiteral("torrelin://import?code=ZX9876")));
        QCOMPARE(asked.size(), 2);
        // A code has no address in it, so the host is empty and the dialog has none to name.
        QCOMPARE(asked.last().host, QString());
        QVERIFY(!asked.last().masked.contains(QStringLiteral("ZX9876")));

        // Only the answer changes: the link refused above now goes through and replaces the
        // account's link.
        answer = true;
        runTask(r.c->links().handle(hostile));
        QCOMPARE(r.engine.link, QStringLiteral("https://evil.test/sub/THEIRKEY"));
        QCOMPARE(r.c->notices().takeToast(), QStringLiteral("Подписка добавлена — нажмите большую кнопку"));
    }

    // The question names the host sign-in will reach, whatever the link's outer form.
    void importQuestionNamesTheSignInHost_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("host");
        // Read as a plain URL, this has the host good.example, but the subscription address is the
        // one in brackets. Naming the outer host would have the user agree to the wrong server.
        QTest::newRow("link inside another address") << "https://good.example/(evil.example/sub/THEIRKEY)"
                                                     << "evil.example";
        // Of the two addresses in the text, the one with the /sub/ path is used, not the first.
        QTest::newRow("link inside text") << "ключ: good.example/x evil.example/sub/THEIRKEY"
                                          << "evil.example";
        // The host is given in lower case and without the port.
        QTest::newRow("plain link") << "https://Evil.Example:8443/sub/THEIRKEY/"
                                    << "evil.example";
        QTest::newRow("bot code") << "THEIRKEY"
                                  << "";
    }
    void importQuestionNamesTheSignInHost() {
        QFETCH(QString, value);
        QFETCH(QString, host);
        ControllerRig r;
        r.engine.link = kSubLink;
        r.init();
        QList<ImportQuestion> asked;
        r.c->links().askImport = [&](ImportQuestion q) -> QCoro::Task<bool> {
            asked.append(q);
            // Always declining is enough here, since only the content of the question matters.
            co_return false;
        };
        // Encoding the whole value keeps its slashes, spaces and Cyrillic letters inside the one
        // url parameter. The result is pure ASCII, so fromLatin1 loses nothing.
        runTask(r.c->links().handle(QStringLiteral("torrelin://import?url=") +
                                    QString::fromLatin1(QUrl::toPercentEncoding(value))));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().host, host);
        QVERIFY(!asked.first().masked.contains(QStringLiteral("THEIRKEY")));
        // The decoy host must not appear in the masked text either, or the question would show two
        // different servers.
        QVERIFY(!asked.first().masked.contains(QStringLiteral("good.example")));
    }

    // --- outside addresses ---

    void onlyWebAndMessengerAddressesOpen_data() {
        // The accepted schemes are listed first. The remaining rows would start a program, reach a
        // file share, run a script or open a system page if they were handed to the operating
        // system.
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://svc.test/pay?id=1" << true;
        QTest::newRow("http") << "http://svc.test/" << true;
        QTest::newRow("tg") << "tg://resolve?domain=torrelin_bot" << true;
        QTest::newRow("file") << "file:///C:/Windows/System32/calc.exe" << false;
        QTest::newRow("unc") << "\\\\evil.test\\share\\run.exe" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("ms-settings") << "ms-settings:privacy" << false;
        // The right scheme is not enough: an https address without a host is refused.
        QTest::newRow("no host") << "https:///path" << false;
        QTest::newRow("empty") << "" << false;
    }

    void onlyWebAndMessengerAddressesOpen() {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        ControllerRig r;
        r.init();
        QCOMPARE(r.c->addresses().open(url), opens);
        // The return value alone proves little, so the desktop fake is checked too: a refused
        // address must not reach it at all.
        QCOMPARE(r.desktop.opened.size(), opens ? 1 : 0);
    }

    void supportLinkAndBotHandleFromTheServer() {
        ControllerRig r;
        ConnState s = r.engine.current;
        s.info = SubInfo{};
        // Both values come from the server and both are unusable: a file address and a handle with
        // path characters. The support address then falls back to the bot, and the bot to the one
        // from the build settings.
        s.info->supportUrl = QStringLiteral("file:///C:/Windows/System32/calc.exe");
        s.info->bot = QStringLiteral("../../evil");
        r.engine.current = s;
        r.init();
        const QString bot = BuildSettings::defaults().botLink;
        QCOMPARE(r.c->addresses().supportUrl(), bot);
        QVERIFY(r.c->addresses().open(r.c->addresses().supportUrl()));
        QCOMPARE(r.desktop.opened, QStringList{bot});

        // Good values are tidied: the spaces around the address are trimmed, and the "@" is
        // dropped before the handle is put after t.me. They arrive after init(), so the addresses
        // must follow the current state.
        s.info->supportUrl = QStringLiteral("  https://help.svc.test/chat  ");
        s.info->bot = QStringLiteral("@svc_help_bot");
        r.publish(s);
        QCOMPARE(r.c->addresses().supportUrl(), QStringLiteral("https://help.svc.test/chat"));
        QCOMPARE(r.c->addresses().botLink(), QStringLiteral("https://t.me/svc_help_bot"));
    }

    // --- closing ---

    void closeWithoutTrayExits() {
        ControllerRig r;
        // Without a tray icon a hidden window could not be brought back, so closing has to exit.
        r.desktop.tray = false;
        r.init();
        runTask(r.c->closing().request());
        QCOMPARE(r.desktop.exits, 1);
        QCOMPARE(r.desktop.hides, 0);
    }

    void closeQuestion() {
        ControllerRig r;
        r.init();
        // No question registered: straight to the tray.
        runTask(r.c->closing().request());
        QCOMPARE(r.desktop.hides, 1);

        int asked = 0;
        // An empty answer means that the dialog was dismissed without a choice.
        std::optional<CloseChoice> answer;
        r.c->closing().askTrayHint = [&]() -> QCoro::Task<std::optional<CloseChoice>> {
            ++asked;
            co_return answer;
        };
        runTask(r.c->closing().request()); // dismissed
        QCOMPARE(asked, 1);
        // A dismissed question does nothing: the window stays, so hides keeps the 1 from the first
        // request, and the hint is not marked as shown, so the next request asks again.
        QCOMPARE(r.desktop.hides, 1);
        QVERIFY(!r.prefs->trayHintShown);
        QVERIFY(!r.c->closing().asking());
        runTask(r.c->closing().request()); // asked again
        QCOMPARE(asked, 2);

        // This is the third question. Choosing the tray hides the window, taking hides from 1 to
        // 2, and stores the answer. The request after it hides at once, so hides becomes 3 while
        // asked stays at 3.
        answer = CloseChoice::tray;
        runTask(r.c->closing().request());
        QCOMPARE(r.desktop.hides, 2);
        QVERIFY(r.prefs->trayHintShown);
        runTask(r.c->closing().request()); // answered once: no more questions
        QCOMPARE(asked, 3);
        QCOMPARE(r.desktop.hides, 3);
        QCOMPARE(r.desktop.exits, 0);

        ControllerRig quit;
        quit.init();
        quit.c->closing().askTrayHint = []() -> QCoro::Task<std::optional<CloseChoice>> {
            co_return CloseChoice::exit;
        };
        runTask(quit.c->closing().request());
        QCOMPARE(quit.desktop.exits, 1);
        // Choosing exit also counts as an answer, so the question is not repeated at the next
        // start.
        QVERIFY(quit.prefs->trayHintShown);
    }

    // --- reports ---

    void errorReportsOncePerKeyFor30Minutes() {
        ControllerRig r;
        r.engine.link = kSubLink;
        r.init();
        // Each call goes into the error phase and back to ready, so the next call is a new error
        // and not a repeat of the same state. The link is put into the error text to test that it
        // is cut out.
        auto fail = [&](ErrorKind kind, const QString& title) {
            ConnState s = r.engine.current;
            s.phase = VpnPhase::error;
            s.errorKind = kind;
            s.errorTitle = title;
            s.errorText = QStringLiteral("ключ ") + kSubLink + QStringLiteral(" не принят");
            r.publish(s);
            r.publish(VpnPhase::ready);
        };
        fail(ErrorKind::generic, QStringLiteral("Не удалось подключиться"));
        QCOMPARE(r.service->script.reports.size(), 1);
        // This reference points into the report list, which may move its items when another report
        // is added. Read it only before the next fail().
        const Json& report = r.service->script.reports.first();
        QCOMPARE(text(report, "kind"), QStringLiteral("error"));
        QCOMPARE(text(report, "title"), QStringLiteral("Не удалось подключиться"));
        QVERIFY(!text(report, "detail").contains(QStringLiteral("SECRETTOKEN")));
        QCOMPARE(text(report, "app_version"), QStringLiteral(TORRELIN_VERSION));
        QCOMPARE(text(report, "hwid"), QStringLiteral("01234567"));
        QCOMPARE(text(report, "phase"), QStringLiteral("error"));
        // No speed was measured, and the field is sent empty rather than left out.
        QCOMPARE(text(report, "mbps"), QString());
        QCOMPARE(text(report, "log"), QStringLiteral("отчёт"));
        QStringList keys;
        for (const auto& [key, value] : report.items()) {
            keys << QString::fromStdString(key);
        }
        // The comparison covers order as well as names, so adding, dropping or moving a field of
        // the report breaks this test.
        QCOMPARE(keys, (QStringList{"kind", "title", "detail", "log", "app_version", "os", "model", "hwid",
                                    "phase", "route", "mbps", "network"}));

        // Ten minutes on, the same error is still inside the 30-minute window and is held back.
        r.clock = r.clock.addSecs(10 * 60);
        fail(ErrorKind::generic, QStringLiteral("Не удалось подключиться"));
        QCOMPARE(r.service->script.reports.size(), 1);
        // These two have other kinds and titles, so the repeat limit can't be what stops them.
        // Being offline or behind a Wi-Fi login page is simply not reported.
        fail(ErrorKind::offline, QStringLiteral("Нет интернета"));
        fail(ErrorKind::captive, QStringLiteral("Wi-Fi просит войти"));
        QCOMPARE(r.service->script.reports.size(), 1);
        // Now 10 + 21 = 31 minutes have passed since the first report, so the same error may be
        // sent again.
        r.clock = r.clock.addSecs(21 * 60);
        fail(ErrorKind::generic, QStringLiteral("Не удалось подключиться"));
        QCOMPARE(r.service->script.reports.size(), 2);
    }

    void lowSpeedReportOncePerConnection() {
        ControllerRig r;
        r.engine.link = kSubLink;
        r.init();
        ConnState s = r.engine.current;
        s.phase = VpnPhase::protected_;
        // The start time identifies the connection: publishing again with the same value is a new
        // measurement, while a changed value means a new connection.
        s.since = r.clock;
        s.downMbps = 7.25;
        s.route = QStringLiteral("Германия");
        r.publish(s);
        s.downMbps = 6.0; // a new measurement on the same connection
        r.publish(s);
        QCOMPARE(r.service->script.reports.size(), 1);
        const Json& report = r.service->script.reports.first();
        QCOMPARE(text(report, "kind"), QStringLiteral("low_speed"));
        // 7.25 is exact in binary, so this is a true tie at one decimal and must round up to 7.3.
        // Rounding half to even would give 7.2. The title and the mbps field must agree.
        QCOMPARE(text(report, "title"), QStringLiteral("Низкая скорость 7.3 Мбит/с"));
        QCOMPARE(text(report, "mbps"), QStringLiteral("7.3"));
        QCOMPARE(text(report, "route"), QStringLiteral("Германия"));

        // A later start time makes this a new connection, so it is reported at once although the
        // clock has not moved.
        s.since = r.clock.addSecs(60);
        s.downMbps = 4.0;
        r.publish(s);
        QCOMPARE(r.service->script.reports.size(), 2);
        s.since = r.clock.addSecs(120);
        // A third connection, but 25 is not low, so the count stays at 2.
        s.downMbps = 25.0;
        r.publish(s);
        QCOMPARE(r.service->script.reports.size(), 2);
    }

    void firstConnectionIsReportedOnce() {
        ControllerRig r;
        r.engine.link = kSubLink;
        r.init();
        // With notifications not allowed, the first connection is also the moment when the app
        // asks for them, which is why notifAsked is checked below.
        r.push->allowed = false;
        r.publish(VpnPhase::protected_);
        r.publish(VpnPhase::ready);
        // The bypass phase counts as connected too, so without the stored flag this would be a
        // second report.
        r.publish(VpnPhase::bypass);
        QCOMPARE(r.count(r.service->script.calls, "connected"), 1);
        QVERIFY(r.prefs->connectedReported);
        QVERIFY(r.prefs->notifAsked);
        QVERIFY(!r.c->notifications().enabled());
    }

    void demoModeSendsNothing() {
        ControllerRig r(true);
        r.engine.link = kSubLink;
        r.init();
        r.publish(VpnPhase::error);
        r.c->reports().freezeTick();
        // The three sources are tried in turn: an error, a freeze and a crash. A gap of 20 seconds
        // is long enough to count as a freeze outside demo mode.
        r.clock = r.clock.addSecs(20);
        r.c->reports().freezeTick();
        r.c->reports().crash(QStringLiteral("boom"), QStringLiteral("a\nb"));
        // Reports are sent by work that runs on its own. Without this wait the list could look
        // empty just because nothing had been sent yet.
        test::awaitLaunchedWork();
        QVERIFY(r.service->script.reports.isEmpty());
        QVERIFY(r.push->configured.isEmpty());
        QVERIFY(!r.c->account().hasApi());
    }

    void crashReportCutsTitleAndStack() {
        ControllerRig r;
        r.engine.link = kSubLink;
        r.init();
        QStringList stack;
        for (int i = 0; i < 40; ++i) {
            stack << QStringLiteral("#%1 frame").arg(i);
        }
        r.c->reports().crash(QString(300, u'x') + kSubLink, stack.join(u'\n'));
        // crash() only starts the sending and returns, so the test has to poll for the result.
        QTRY_COMPARE(r.service->script.reports.size(), 1);
        const Json& report = r.service->script.reports.first();
        QCOMPARE(text(report, "kind"), QStringLiteral("crash"));
        QCOMPARE(text(report, "title"), QString(200, u'x'));
        QCOMPARE(text(report, "detail").split(u'\n').size(), 25);
    }

    void freezeDetectorWindow() {
        ControllerRig r;
        r.engine.link = kSubLink;
        r.init();
        // Ticks are due every 2 seconds, so the delay is the time since the last tick minus 2
        // seconds. The clock moves first, then the tick reads it.
        auto tickAfter = [&](qint64 ms) {
            r.clock = r.clock.addMSecs(ms);
            r.c->reports().freezeTick();
            test::awaitLaunchedWork();
        };
        // The first tick has nothing to compare with and only sets the starting time.
        tickAfter(2000);
        tickAfter(8000); // 6 s late: not more than 6
        QCOMPARE(r.service->script.reports.size(), 0);
        tickAfter(5 * 60'000); // asleep, not frozen
        QCOMPARE(r.service->script.reports.size(), 0);
        // 22 s since the last tick minus the 2 s that are normal gives the 20 s in the title.
        tickAfter(22'000);
        QCOMPARE(r.service->script.reports.size(), 1);
        QCOMPARE(text(r.service->script.reports.first(), "title"),
                 QStringLiteral("Приложение не отвечало 20 с"));
        tickAfter(2000);
        tickAfter(15'000); // one "freeze" report per 30 minutes, whatever its length
        QCOMPARE(r.service->script.reports.size(), 1);
        // The 30-minute jump ends the repeat limit, and the tick after it counts as sleep: it
        // sends nothing but moves the starting time. The next tick, 15 s later, is 13 s late and
        // is reported.
        r.clock = r.clock.addSecs(30 * 60);
        r.c->reports().freezeTick();
        tickAfter(15'000);
        QCOMPARE(r.service->script.reports.size(), 2);
    }

    // --- silent update ---

    void quietUpdateRules_data() {
        QTest::addColumn<bool>("mandatory");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<int>("idleMinutes"); // -1: unknown
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<bool>("progress");
        QTest::addColumn<bool>("installs");
        QTest::newRow("visible, busy user") << false << false << 1 << VpnPhase::ready << false << false;
        // An unknown idle time doesn't block the install when the window is hidden and no
        // connection would be cut.
        QTest::newRow("hidden, disconnected") << false << true << -1 << VpnPhase::ready << false << true;
        // A hidden window is not enough while connected: the user was active a minute ago and
        // would lose the connection.
        QTest::newRow("hidden, connected") << false << true << 1 << VpnPhase::protected_ << false << false;
        QTest::newRow("away, connected, visible")
            << false << false << 10 << VpnPhase::bypass << false << true;
        // A mandatory update overrides a visible window, an active user and a live connection. The
        // last two rows show what still stops it: connecting, and a download already in progress.
        QTest::newRow("mandatory, visible") << true << false << 0 << VpnPhase::protected_ << false << true;
        QTest::newRow("connecting") << true << true << 30 << VpnPhase::connecting << false << false;
        QTest::newRow("already downloading") << true << true << 30 << VpnPhase::ready << true << false;
    }

    void quietUpdateRules() {
        QFETCH(bool, mandatory);
        QFETCH(bool, hidden);
        QFETCH(int, idleMinutes);
        QFETCH(VpnPhase, phase);
        QFETCH(bool, progress);
        QFETCH(bool, installs);
        ControllerRig r;
        ConnState s = r.engine.current;
        s.phase = phase;
        s.update = UpdateInfo{QStringLiteral("0.4.0"), {}, {}, 0, {}, mandatory};
        if (progress) {
            s.updateProgress = 0.5;
        }
        r.engine.current = s;
        r.desktop.hidden = hidden;
        if (idleMinutes >= 0) {
            r.desktop.idle = std::chrono::minutes(idleMinutes);
        }
        r.init();
        // A text here means that the install failed; an empty answer, as in the next test, means
        // that the installer was started.
        r.engine.installAnswer = QStringLiteral("Не скачалось");
        runTask(r.c->updates().autoTick());
        QCOMPARE(r.count(r.engine.calls, "installUpdate"), installs ? 1 : 0);
        // A failed silent install leaves nothing that would hide the next start.
        QCOMPARE(r.prefs->quietUpdateAt, std::nullopt);
        if (installs) {
            QVERIFY(torrelin::log.tail().join(u'\n').contains(
                QStringLiteral("само не поставилось: Не скачалось")));
            // Whether the window was visible is stored before the outcome is known, so it is set
            // even after a failed install.
            QCOMPARE(r.prefs->quietUpdateVisible, !hidden);
        }
    }

    void quietUpdateThatRanIsRemembered() {
        ControllerRig r;
        ConnState s = r.engine.current;
        s.update = UpdateInfo{QStringLiteral("0.4.0"), {}, {}, 0, {}, false};
        r.engine.current = s;
        r.desktop.hidden = true;
        r.init();
        // With no error text the install has started, so the app must exit and leave the time and
        // the hidden state behind for the next start to read.
        r.engine.installAnswer.reset();
        runTask(r.c->updates().autoTick());
        QCOMPARE(r.desktop.exits, 1);
        QCOMPARE(r.prefs->quietUpdateAt, r.clock);
        QVERIFY(!r.prefs->quietUpdateVisible);
    }

    void takeQuietUpdate_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<int>("minutesAgo");
        QTest::addColumn<bool>("quiet");
        // A start is quiet only when the update ran with the window hidden and not long ago: 10
        // minutes still counts, 20 no longer does.
        QTest::newRow("none") << false << false << 0 << false;
        QTest::newRow("hidden 10 min ago") << true << false << 10 << true;
        QTest::newRow("visible 10 min ago") << true << true << 10 << false;
        QTest::newRow("hidden 20 min ago") << true << false << 20 << false;
    }

    void takeQuietUpdate() {
        QFETCH(bool, present);
        QFETCH(bool, visible);
        QFETCH(int, minutesAgo);
        QFETCH(bool, quiet);
        ControllerRig r;
        if (present) {
            r.prefs->quietUpdateAt = r.clock.addSecs(-60 * minutesAgo);
        }
        r.prefs->quietUpdateVisible = visible;
        // init() is not called here: the answer comes from the stored preferences alone, so it is
        // available before the controller starts.
        QCOMPARE(r.c->updates().takeQuiet(), quiet);
        // The mark is used up whatever the answer was, so a later ordinary start is not hidden by
        // an old update.
        QCOMPARE(r.prefs->quietUpdateAt, std::nullopt);
        // Taking a mark also puts the visible flag back to true. Without a mark there is nothing
        // to reset, so that row is exempt.
        QVERIFY(r.prefs->quietUpdateVisible || !present);
        QVERIFY(!r.c->updates().takeQuiet());
    }

    // --- support ---

    void supportReplyToastRules() {
        ControllerRig r;
        r.engine.link = kSubLink;
        // This refers to the scripted server list itself, so entries added later are what the next
        // check() receives.
        auto& support = r.service->script.support;
        support = {fromUser("1"), fromSupport("2", QStringLiteral("Здравствуйте!"))};
        r.init(); // the first check learns the conversation
        // A reply found by the first check is marked unread but gives no toast. Otherwise an old
        // reply would pop up at every start.
        QVERIFY(r.c->support().unread());
        QCOMPARE(r.c->notices().takeToast(), std::nullopt);

        runTask(r.c->support().check()); // nothing new
        QCOMPARE(r.c->notices().takeToast(), std::nullopt);

        // The toast keeps 60 characters of the reply and adds an ellipsis; the 70-letter body
        // shows the cut.
        const QString longReply = QString(70, u'я');
        support << fromSupport("3", longReply);
        runTask(r.c->support().check());
        QCOMPARE(r.c->notices().takeToast(),
                 QStringLiteral("Ответ поддержки: ") + QString(60, u'я') + QStringLiteral("…"));
        QCOMPARE(r.c->support().messages().size(), 3);

        r.c->support().markSeen();
        QVERIFY(!r.c->support().unread());
        // The id of the last entry is stored, so the unread mark stays off after a restart.
        QCOMPARE(r.prefs->supportSeen, QStringLiteral("3"));
        // The user's own message is new to the list but is not a reply, so it causes neither a
        // toast nor an unread mark.
        support << fromUser("4");
        runTask(r.c->support().check());
        QCOMPARE(r.c->notices().takeToast(), std::nullopt);
        QVERIFY(!r.c->support().unread());

        r.service->script.supportFails = true;
        runTask(r.c->support().check());
        // A failed check keeps the conversation already loaded, here all 4 entries.
        QCOMPARE(r.c->support().messages().size(), 4);
    }

    void sendSupportTexts() {
        ControllerRig none;
        none.init();
        QCOMPARE(runTask(none.c->support().send(QStringLiteral("привет"))),
                 QStringLiteral("Сначала войдите по ссылке-подписке"));

        ControllerRig r;
        r.engine.link = kSubLink;
        r.init();
        // The scripted answer has three states: false is a refusal by the server, empty is no
        // connection, and true is sent. Each failure has its own text, and send() returns an empty
        // optional on success.
        r.service->script.sendAnswer = false;
        QCOMPARE(runTask(r.c->support().send(QStringLiteral("привет"))),
                 QStringLiteral("Не отправилось — попробуйте ещё раз"));
        r.service->script.sendAnswer.reset();
        QCOMPARE(runTask(r.c->support().send(QStringLiteral("привет"))),
                 QStringLiteral("Нет связи с сервером — попробуйте ещё раз"));
        r.service->script.sendAnswer = true;
        const int lists = r.count(r.service->script.calls, "supportList");
        QCOMPARE(runTask(r.c->support().send(QStringLiteral("привет"))), std::nullopt);
        // A successful send reloads the conversation exactly once, so that the new message shows
        // up.
        QCOMPARE(r.count(r.service->script.calls, "supportList"), lists + 1);
        QVERIFY(!r.c->support().sending());
    }

    // --- push ---

    void pushTargetFromTheLink() {
        ControllerRig r;
        // The base keeps the scheme, host and port and drops the user part, path and query. The
        // token is the last path segment, even with a slash after it.
        r.engine.link = QStringLiteral("https://user@svc.test:8443/sub/abc123/?x=1");
        // Set before init(), because the one configuration made at start must already carry the
        // switched-off categories.
        r.prefs->pushOff = {QStringLiteral("promo")};
        r.init();
        QCOMPARE(r.push->configured.size(), 1);
        const PushTarget t = r.push->configured.first();
        QCOMPARE(t.base, QStringLiteral("https://svc.test:8443"));
        QCOMPARE(t.token, QStringLiteral("abc123"));
        QCOMPARE(t.hwid, ControllerRig::device().hwid);
        QCOMPARE(t.version, QStringLiteral(TORRELIN_VERSION));
        QCOMPARE(t.catsOff, QStringList{QStringLiteral("promo")});
    }

    void pushCategoryChangesReconfigure() {
        ControllerRig r;
        r.engine.link = kSubLink;
        r.init();
        r.c->notifications().setCategory(QStringLiteral("news"), false);
        QCOMPARE(r.prefs->pushOff, QStringList{QStringLiteral("news")});
        QCOMPARE(r.push->configured.last().catsOff, QStringList{QStringLiteral("news")});
        // Switching off a category twice must not list it twice, though it still sends the
        // settings again.
        r.c->notifications().setCategory(QStringLiteral("news"), false);
        QCOMPARE(r.prefs->pushOff.size(), 1);
        r.c->notifications().setCategory(QStringLiteral("news"), true);
        QVERIFY(r.push->configured.last().catsOff.isEmpty());
        // One configuration from init() and one from each of the three setCategory() calls.
        QCOMPARE(r.push->configured.size(), 4);
    }

    void pushStaysOffOnBuildMachines_data() {
        QTest::addColumn<QString>("variable");
        QTest::newRow("CI") << "CI";
        QTest::newRow("GITHUB_ACTIONS") << "GITHUB_ACTIONS";
    }

    void pushStaysOffOnBuildMachines() {
        QFETCH(QString, variable);
        ControllerRig r;
        r.env.insert(variable, QStringLiteral("true"));
        r.init();
        // Changing a category configures push on a normal machine, so this checks that the later
        // path is blocked as well as the one in init().
        r.c->notifications().setCategory(QStringLiteral("news"), false);
        QVERIFY(r.push->configured.isEmpty());
    }

    void askNotificationsOpensSettingsOnlyWhenOff() {
        ControllerRig r;
        r.init();
        runTask(r.c->notifications().ask());
        QCOMPARE(r.push->settingsOpened, 0);
        r.push->allowed = false;
        runTask(r.c->notifications().ask());
        QCOMPARE(r.push->settingsOpened, 1);
        // Opening the system settings grants nothing by itself; the state changes only when the
        // system allows notifications.
        QVERIFY(!r.c->notifications().enabled());
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included after it;
// without that the program doesn't link.
TORRELIN_TEST_MAIN(ControllerDutiesTest)
#include "controllerduties.moc"
