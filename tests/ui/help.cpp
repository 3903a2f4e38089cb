/*
 * Drives the support chat, the help page, the diagnosis page and the guide as real widgets over
 * scripted fakes. A test builds its own ControllerRig, scripts the engine or service, opens a
 * screen with shown(), then taps or types and checks the recorded calls, the notices, the
 * navigation and the widgets found by object name. What a screen does on opening depends on the
 * script, so the script is set before shown(). Work that finishes later is awaited with the QTRY
 * macros. Table-driven tests cover the wording and layout rules.
 */
#include "ui/screens/help.h"
#include "ui/screens/diag.h"
#include "ui/screens/support.h"

#include "support/async.h"
#include "support/controllerfakes.h"
#include "ui/widgets/cards.h"

#include "support/tap.h"
#include "support/testmain.h"
#include <QPlainTextEdit>

using namespace std::chrono_literals;

namespace torrelin {

namespace {

// Giving the engine a link is what makes support available inside the program;
// supportTileWithoutApiOpensLink shows the same tile before and after.
const QString kLink = QStringLiteral("https://svc.example/sub/KEY");

// The wait follows show(), so it also covers work that showing the screen launches. The screen is
// built on a reference to the controller: declare the rig before the screen, so that the screen is
// destroyed first.
template <typename Screen, typename... Args> std::unique_ptr<Screen> shown(AppController& c, Args... args) {
    auto screen = std::make_unique<Screen>(c, args...);
    screen->resize(Metrics::windowWidth, Metrics::windowHeight);
    screen->show();
    test::awaitLaunchedWork();
    return screen;
}

// The messages share one fixed time, so only the id and the position in the list tell them apart
// in order.
SupportEntry message(const QString& id, bool fromUser, const QString& text) {
    return {id, fromUser, text, QDateTime(QDate(2026, 3, 10), QTime(9, 5))};
}

} // namespace

// Qt Test runs the private slots; a slot named like another plus "_data" fills the table for it,
// and the test then runs once per row.
class HelpTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before the other slots; if the fonts fail to load, Qt Test runs none of the tests.
    void initTestCase() { QVERIFY(Fonts::load()); }

    // The answer has three states: accepted, refused, and empty for no connection. An empty toast
    // marks the row where sending succeeds.
    void supportSend_data() {
        QTest::addColumn<std::optional<bool>>("answer");
        QTest::addColumn<QString>("toast");
        QTest::newRow("sent") << std::optional<bool>(true) << QString();
        QTest::newRow("refused") << std::optional<bool>(false)
                                 << QStringLiteral("Не отправилось — попробуйте ещё раз");
        QTest::newRow("no network") << std::optional<bool>()
                                    << QStringLiteral("Нет связи с сервером — попробуйте ещё раз");
    }
    // A sent question clears the field; a failure keeps the text and says why.
    void supportSend() {
        QFETCH(std::optional<bool>, answer);
        QFETCH(QString, toast);
        test::ControllerRig rig;
        rig.engine.link = kLink;
        rig.service->script.sendAnswer = answer;
        auto screen = shown<SupportScreen>(*rig.c);
        // The outer blanks matter: the service must receive the text trimmed, while after a
        // failure the field must still hold it exactly as typed.
        screen->field()->insertPlainText(QStringLiteral("  Не открывается сайт "));
        test::tap(screen->findChild<QWidget*>(QStringLiteral("support-send")));
        // The send finishes after the tap returns, so the field and the toast are looked at only
        // once it is over.
        QTRY_VERIFY(!rig.c->support().sending());
        QVERIFY(rig.service->script.calls.contains(QStringLiteral("supportSend Не открывается сайт")));
        if (toast.isEmpty()) {
            QVERIFY(screen->field()->toPlainText().isEmpty());
            QCOMPARE(rig.c->notices().takeToast(), std::nullopt);
        } else {
            QCOMPARE(screen->field()->toPlainText(), QStringLiteral("  Не открывается сайт "));
            QCOMPARE(rig.c->notices().takeToast(), std::optional<QString>(toast));
        }
    }

    // Blanks are not sent; Enter sends, Shift+Enter starts a new line.
    void supportKeyboard() {
        test::ControllerRig rig;
        rig.engine.link = kLink;
        auto screen = shown<SupportScreen>(*rig.c);
        // A plain space and a no-break space: both must count as blank.
        screen->field()->insertPlainText(QStringLiteral(" \u00A0"));
        QTest::keyClick(screen->field(), Qt::Key_Return);
        // Gives a send started by mistake time to reach the service; without the wait a count of
        // zero would prove little.
        test::awaitLaunchedWork();
        QCOMPARE(rig.count(rig.service->script.calls, QStringLiteral("supportSend")), 0);
        screen->field()->clear();
        screen->field()->insertPlainText(QStringLiteral("раз"));
        // The line break typed here must arrive inside one message, as "раз\nдва", and not send
        // the first word alone.
        QTest::keyClick(screen->field(), Qt::Key_Return, Qt::ShiftModifier);
        screen->field()->insertPlainText(QStringLiteral("два"));
        QTest::keyClick(screen->field(), Qt::Key_Return);
        QTRY_VERIFY(rig.service->script.calls.contains(QStringLiteral("supportSend раз\nдва")));
    }

    // Opening the chat checks for replies, marks them seen (the help tile loses its mark) and
    // lays the conversation out with the user's messages on the right.
    void supportOpensAndMarksSeen() {
        test::ControllerRig rig;
        rig.engine.link = kLink;
        rig.service->script.support = {
            message(QStringLiteral("1"), true, QStringLiteral("Здравствуйте")),
            message(QStringLiteral("2"), false, QStringLiteral("<b>Добрый день</b>"))};
        // The reply is fetched before the help page is built, so the tile has its mark from the
        // start.
        test::runTask(rig.c->support().check());
        QVERIFY(rig.c->support().unread());
        auto help = shown<HelpScreen>(*rig.c);
        QCOMPARE(help->findChild<QuickTile*>(QStringLiteral("tile-support"))->label(),
                 QStringLiteral("Поддержка · новый ответ"));

        // The help page stays open behind the chat, so the later look at its tile shows that the
        // label changes in place.
        auto screen = shown<SupportScreen>(*rig.c, SupportTiming{});
        QTRY_VERIFY(!rig.c->support().unread());
        // What is stored is the id of the last message in the list, here "2".
        QCOMPARE(rig.prefs->supportSeen, QStringLiteral("2"));
        QVERIFY(screen->polling());
        test::awaitLaunchedWork();
        const QList<ChatBubble*> bubbles = screen->bubbles();
        QCOMPARE(bubbles.size(), 2);
        QVERIFY(bubbles[0]->entry().fromUser);
        // Outside text stays text.
        QCOMPARE(bubbles[1]->accessibleName(), QStringLiteral("<b>Добрый день</b>"));
        QCOMPARE(help->findChild<QuickTile*>(QStringLiteral("tile-support"))->label(),
                 QStringLiteral("Поддержка"));
        // The chat is still polling, so it is closed while the rig exists, and work it has
        // launched is waited for before the rig goes.
        screen.reset();
        test::awaitLaunchedWork();
    }

    // The 15-second check repeats while the page is open.
    void supportPolls() {
        test::ControllerRig rig;
        rig.engine.link = kLink;
        // The interval is cut to 10 ms. Three or more list calls show that the check repeats
        // beyond the one made on opening; the exact number depends on timing.
        auto screen = shown<SupportScreen>(*rig.c, SupportTiming{10ms});
        QTRY_VERIFY(rig.count(rig.service->script.calls, QStringLiteral("supportList")) >= 3);
        QVERIFY(screen->findChild<QWidget*>(QStringLiteral("support-empty")));
    }

    // Without a link the tile opens the outside address and leaves the navigation alone; with one
    // it opens the chat page. The same widget is tapped both times, so the choice has to be made
    // at the tap and not when the page is built.
    void supportTileWithoutApiOpensLink() {
        test::ControllerRig rig;
        auto help = shown<HelpScreen>(*rig.c);
        test::tap(help->findChild<QWidget*>(QStringLiteral("tile-support")));
        QCOMPARE(rig.desktop.opened, QStringList{rig.c->addresses().supportUrl()});
        QCOMPARE(rig.c->nav().page(), std::nullopt);
        rig.engine.link = kLink;
        test::tap(help->findChild<QWidget*>(QStringLiteral("tile-support")));
        QCOMPARE(rig.c->nav().page(), std::optional<AppPage>(AppPage::support));
    }

    // Copying the report also raises a toast that tells the user what to do with it; the logs
    // button opens a folder through the desktop, and the diagnosis tile only navigates.
    void helpCopiesReport() {
        test::ControllerRig rig;
        auto help = shown<HelpScreen>(*rig.c);
        test::tap(help->findChild<QWidget*>(QStringLiteral("copy-report")));
        QCOMPARE(rig.desktop.copied, QStringList{QStringLiteral("отчёт")});
        QCOMPARE(rig.c->notices().takeToast(),
                 std::optional<QString>(QStringLiteral("Отчёт скопирован — отправьте его в поддержку")));
        test::tap(help->findChild<QWidget*>(QStringLiteral("open-logs")));
        QCOMPARE(rig.desktop.folders, QStringList{QStringLiteral("/tmp/torrelin-logs")});
        test::tap(help->findChild<QWidget*>(QStringLiteral("tile-diag")));
        QCOMPARE(rig.c->nav().page(), std::optional<AppPage>(AppPage::diag));
    }

    // Before any result the page shows the run in progress.
    void diagRunning() {
        // Unlike diagResults, this neither scripts a diagnosis nor opens the page through nav(),
        // and the screen stays in its running state.
        test::ControllerRig rig;
        auto screen = shown<DiagScreen>(*rig.c);
        QVERIFY(screen->showsRunning());
        QVERIFY(screen->findChild<QWidget*>(QStringLiteral("diag-running")));
        QVERIFY(screen->findChild<QWidget*>(QStringLiteral("diag-skeleton")));
        QVERIFY(!screen->findChild<QWidget*>(QStringLiteral("diag-summary")));
    }

    // One failed step is enough for the problem title. In the rows " 48 мс " is trimmed and
    // becomes a value, and an empty detail leaves both places empty. "таймаут 10000 мс" has
    // digits, but at 16 characters it is too long for a value and becomes the subtitle.
    void diagResults_data() {
        QTest::addColumn<QList<DiagStep>>("steps");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("rows"); // title | value | subtitle
        QTest::newRow("connected") << QList<DiagStep>{{"Интернет", true, "есть"},
                                                      {"Ограничение связи", true, "не обнаружено"},
                                                      {"Сервер", true, " 48 мс "},
                                                      {"Скорость", true, "61 Мбит/с"},
                                                      {"Утечки", true, ""}}
                                   << QStringLiteral("Всё работает")
                                   << QStringList{"Интернет||есть", "Ограничение связи||не обнаружено",
                                                  "Сервер|48 мс|", "Скорость|61 Мбит/с|", "Утечки||"};
        QTest::newRow("captive")
            << QList<DiagStep>{{"Интернет", false, "Wi-Fi просит войти: откройте любой сайт в браузере"},
                               {"Сервер", false, "не проверяли"}}
            << QStringLiteral("Есть проблема")
            << QStringList{"Интернет||Wi-Fi просит войти: откройте любой сайт в браузере",
                           "Сервер||не проверяли"};
        QTest::newRow("offline") << QList<DiagStep>{{"Интернет", false, "нет сети"},
                                                    {"Сервер", false, "таймаут 10000 мс"}}
                                 << QStringLiteral("Есть проблема")
                                 << QStringList{"Интернет||нет сети", "Сервер||таймаут 10000 мс"};
    }
    // Results render as a summary and a row per step: a short detail with a digit is a value
    // on the right, anything else a subtitle.
    void diagResults() {
        QFETCH(QList<DiagStep>, steps);
        QFETCH(QString, title);
        QFETCH(QStringList, rows);
        test::ControllerRig rig;
        // Scripted before the page is opened, so that the first run already finds these steps.
        rig.engine.diagnosis = steps;
        rig.c->nav().openPage(AppPage::diag);
        auto screen = shown<DiagScreen>(*rig.c);
        QTRY_VERIFY(!screen->showsRunning());
        QCOMPARE(screen->findChild<TextView*>(QStringLiteral("diag-title"))->text(), title);
        // The scripted clock stands still: the run took under a second and says one.
        QCOMPARE(screen->findChild<TextView*>(QStringLiteral("diag-line"))->text(),
                 QStringLiteral("проверили за 1 секунду · 12:00"));
        QStringList shownRows;
        // The rows are gathered in child order and compared as a list, so a changed order of steps
        // fails too.
        for (const DiagRow* row : screen->findChildren<DiagRow*>()) {
            shownRows << row->step().title + u'|' + row->value() + u'|' + row->subtitle();
        }
        QCOMPARE(shownRows, rows);
        QVERIFY(!screen->findChild<QWidget*>(QStringLiteral("diag-running")));

        // Run again from the summary card.
        test::tap(screen->findChild<QWidget*>(QStringLiteral("diag-retry")));
        // run() is read here as a count: the first run came with the opening, the tap makes the
        // second, and the engine must have been asked once for each.
        QTRY_COMPARE(rig.c->diag().run(), 2);
        QCOMPARE(rig.count(rig.engine.calls, QStringLiteral("diagnose")), 2);
    }

    // Seconds are rounded to the nearest, with one as the least: 400 ms gives 1, 1500 gives 2,
    // 21400 gives 21. The noun follows the Russian number forms, so 21 takes the same form as 1,
    // while 3 and 5 differ. The value -1 stands for an unknown duration.
    void diagSummaryLine_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("line");
        QTest::newRow("400 ms") << qint64(400) << QStringLiteral("проверили за 1 секунду · 14:05");
        QTest::newRow("1.5 s") << qint64(1500) << QStringLiteral("проверили за 2 секунды · 14:05");
        QTest::newRow("2.6 s") << qint64(2600) << QStringLiteral("проверили за 3 секунды · 14:05");
        QTest::newRow("5 s") << qint64(5000) << QStringLiteral("проверили за 5 секунд · 14:05");
        QTest::newRow("21 s") << qint64(21400) << QStringLiteral("проверили за 21 секунду · 14:05");
        QTest::newRow("no time") << qint64(-1) << QStringLiteral("14:05");
    }
    void diagSummaryLine() {
        QFETCH(qint64, ms);
        QFETCH(QString, line);
        const std::optional<std::chrono::milliseconds> took =
            ms < 0 ? std::nullopt : std::optional(std::chrono::milliseconds(ms));
        // The qualifier is needed because this slot has the same name and would hide the function
        // under test. The time 14:05:59 must show as 14:05, so seconds are cut off, not rounded.
        QCOMPARE(torrelin::diagSummaryLine(took, QDateTime(QDate(2026, 3, 10), QTime(14, 5, 59))), line);
        // With no finishing time the separator goes as well, leaving the duration alone.
        QCOMPARE(torrelin::diagSummaryLine(std::chrono::milliseconds(2600), std::nullopt),
                 QStringLiteral("проверили за 3 секунды"));
    }

    // The limit is inclusive: 14 characters with a digit are still a value, 15 are not. Length
    // alone is not enough, as the short text without a digit shows.
    void detailValue_data() {
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("value");
        QTest::newRow("round trip") << "48 мс" << true;
        QTest::newRow("14 characters") << "12345678901234" << true;
        QTest::newRow("15 characters") << "123456789012345" << false;
        QTest::newRow("no digit") << "нет сети" << false;
        QTest::newRow("blank") << "   " << false;
        QTest::newRow("trimmed to fit") << "   48 мс   " << true;
    }
    void detailValue() {
        QFETCH(QString, detail);
        QFETCH(bool, value);
        QCOMPARE(detailIsValue(detail), value);
    }

    // The bot name and the site host are taken from the build options, so the expected lines
    // follow the build being tested.
    void guideTexts() {
        test::ControllerRig rig;
        auto screen = shown<GuideScreen>(*rig.c);
        QStringList lines;
        for (const NumberedLine* line : screen->findChildren<NumberedLine*>()) {
            lines << line->text();
        }
        // The total and the index 13 below are tied to the guide's order: adding or removing a
        // line means updating them.
        QCOMPARE(lines.size(), 16);
        QCOMPARE(lines.first(), QStringLiteral("Возьмите ссылку-подписку в боте @") +
                                    rig.c->options().build.botHandle +
                                    QStringLiteral(" или в личном кабинете («Скопировать мою подписку»)."));
        QCOMPARE(lines.at(13), QStringLiteral("Скачайте Torrelin для телефона или компьютера на ") +
                                   rig.c->options().build.siteHost + QStringLiteral("/app."));
        // No link was given to the engine, so the outside address is expected here, as with the
        // support tile.
        test::tap(screen->findChild<QWidget*>(QStringLiteral("guide-support")));
        QCOMPARE(rig.desktop.opened, QStringList{rig.c->addresses().supportUrl()});
    }
};

} // namespace torrelin

// Stands outside the namespace, hence the qualified name. The moc file included after it supplies
// the meta-object code that a Q_OBJECT class defined in a source file needs.
TORRELIN_GUI_TEST_MAIN(torrelin::HelpTest)
#include "help.moc"
