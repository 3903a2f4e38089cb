/*
 * Tests the home screen in two ways: functions that turn a connection state into texts, icons and
 * colours are called directly, and the widget itself is built over a scripted controller, then
 * clicked or painted. A widget test makes a ConnState, hands it to HomeRig, finds children by
 * object name and looks at the calls recorded by the fake engine, the addresses opened on the fake
 * desktop, the widget geometry or sampled pixels. Presses start asynchronous work, so a test waits
 * for it to finish before it reads what was recorded.
 */
#include "ui/screens/home.h"
#include "app/controller.h"
#include "app/demoengine.h"
#include "support/async.h"
#include "support/controllerfakes.h"
#include "ui/theme.h"
#include "ui/widgets/textbox.h"

#include "support/testmain.h"

#include <cmath>

// Both types are used as columns of test tables, and QTest::addColumn and QFETCH need them known
// to the meta-type system. The macro specialises a Qt template, so it has to stand at global
// scope, outside the torrelin namespace.
Q_DECLARE_METATYPE(torrelin::ConnState)
Q_DECLARE_METATYPE(torrelin::HeroGeometry)

namespace torrelin {

namespace {

using test::ControllerRig;

// Fields other than the phase keep their defaults, so a test sets just what its case depends on
// and an optional left alone counts as absent.
ConnState stateOf(VpnPhase phase) {
    ConnState s;
    s.phase = phase;
    return s;
}

// A home screen in the window's size over a scripted controller, motion stilled.
struct HomeRig {
    // The order of these members matters: the screen holds on to the controller inside the rig,
    // and members are destroyed in reverse order, so the screen goes first while its controller is
    // still there.
    ControllerRig rig;
    std::unique_ptr<HomeScreen> home;

    // Takes the state by value because it is moved into the engine. The phase is read from it
    // earlier, in the initialiser list, while the state is still whole.
    explicit HomeRig(ConnState state, bool show = true) : rig(true, state.phase) {
        // The rig's constructor gets the phase alone. The full state has to be in the engine
        // before init(), or the texts, steps and cards a test has set would be missing when the
        // screen is built.
        rig.engine.current = std::move(state);
        rig.init();
        HomeScreen::Options o;
        o.timing = HomeTiming::still();
        // The screen asks the rig for the time, so ages and durations come out the same on every
        // run. The lambda keeps a pointer to this object, which therefore must stay at its address
        // for as long as the screen lives.
        o.now = [this] { return rig.clock; };
        home = std::make_unique<HomeScreen>(*rig.c, o);
        home->resize(Metrics::windowWidth, Metrics::windowHeight);
        if (show) {
            home->show();
        }
        // Building and showing the screen may launch work; waiting here means a test starts from a
        // settled screen.
        test::awaitLaunchedWork();
    }

    // Looks through all descendants with this name and skips hidden ones, so a null result means
    // "not on screen", whether the widget is hidden or was not created at all. Visibility in Qt
    // also depends on the parents: a child of a hidden parent is not found either.
    template <typename T = QWidget> T* shown(const QString& name) const {
        for (T* w : home->findChildren<T*>(name)) {
            if (w->isVisible()) {
                return w;
            }
        }
        return nullptr;
    }

    // Paints the screen into memory at one image pixel per widget unit, so widget coordinates can
    // be used directly to pick pixels. The black fill gives a defined colour to whatever the
    // screen leaves unpainted; a new QImage holds uninitialised data.
    QImage picture() const {
        QImage image(home->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        home->render(&image);
        return image;
    }
};

// Straight-line distance in 8-bit RGB, with alpha ignored. The largest possible value is between
// black and white, about 441.7.
double distance(const QColor& a, const QColor& b) {
    return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
}

// Which of the five state palettes a sampled colour belongs to.
QString nearestPalette(const QColor& c) {
    const QList<std::pair<QString, StatePalette>> all = {
        {QStringLiteral("calm"), StatePalette::calm()},
        {QStringLiteral("protected"), StatePalette::protectedPalette()},
        {QStringLiteral("bypass"), StatePalette::bypass()},
        {QStringLiteral("error"), StatePalette::error()},
        {QStringLiteral("warning"), StatePalette::warning()},
    };
    QString best;
    // Starts far above the largest possible distance, so the first palette is accepted whatever
    // the colour. The strict comparison below keeps the earlier entry when two accents are equally
    // near.
    double bestDistance = 1e9;
    for (const auto& [name, palette] : all) {
        const double d = distance(c, palette.accent);
        if (d < bestDistance) {
            bestDistance = d;
            best = name;
        }
    }
    return best;
}

// Weighted brightness from 0 for black to 1 for white. The components are used as stored, without
// undoing gamma, so the results are good for comparing with each other and with a threshold tuned
// on the same scale: pure green gives 0.7152, pure blue 0.0722.
double luminance(const QColor& c) {
    return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
}

} // namespace

// A slot ending in _data fills the table for the slot named without that ending, and Qt Test runs
// the latter once per row. The rigs are local variables, so a row starts with its own engine,
// controller and screen.
class HomeTest : public QObject {
    Q_OBJECT

private slots:
    // Text widths and line counts depend on the application's fonts, so they are loaded before
    // anything is laid out. If this fails, Qt Test runs none of the other slots.
    void initTestCase() { QVERIFY(Fonts::load()); }

    void powerButtonDoesWhatToggleSays_data() {
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<QString>("call");
        QTest::newRow("ready connects") << VpnPhase::ready << "toggle";
        QTest::newRow("connecting cancels") << VpnPhase::connecting << "toggle";
        QTest::newRow("protected disconnects") << VpnPhase::protected_ << "toggle";
        QTest::newRow("error retries") << VpnPhase::error << "toggle";
        // In these two phases the same press asks the engine to refresh instead of toggling the
        // connection.
        QTest::newRow("expired refreshes") << VpnPhase::expired << "refresh";
        QTest::newRow("key reset refreshes") << VpnPhase::keyReset << "refresh";
    }

    // Only the button's central square is pressable; a press there runs the controller's toggle.
    void powerButtonDoesWhatToggleSays() {
        QFETCH(VpnPhase, phase);
        QFETCH(QString, call);
        HomeRig h(stateOf(phase));
        PowerOrb* orb = h.home->orb();
        QVERIFY(orb->isVisible());
        // Drops the calls recorded while the rig was set up, so that the list compared below holds
        // the effect of the presses alone.
        h.rig.engine.calls.clear();

        // A point near the corner lies within the widget but outside its pressable square. The
        // wait comes before the check because a wrongly accepted press would reach the engine a
        // little later, and an immediate check would pass without seeing it.
        QTest::mouseClick(orb, Qt::LeftButton, {}, QPoint(6, 6));
        test::awaitLaunchedWork();
        QVERIFY2(h.rig.engine.calls.isEmpty(), qPrintable(h.rig.engine.calls.join(u',')));

        QTest::mouseClick(orb, Qt::LeftButton, {}, orb->rect().center());
        test::awaitLaunchedWork();
        // Comparing the whole list also catches a press that is handled twice or sets off a second
        // call.
        QCOMPARE(h.rig.engine.calls, QStringList{call});
        // The button is announced with the state's hint, or its chip without one.
        const HomeCopy copy = homeCopy(stateOf(phase), BuildSettings::defaults().botHandle);
        QCOMPARE(orb->accessibleName(), copy.hintText.value_or(copy.chipText));
    }

    void checklistWhileConnecting_data() {
        QTest::addColumn<bool>("withCard");
        QTest::addColumn<QStringList>("shown");
        // The oldest steps are dropped first, so the running one at the end stays in view. With
        // six steps, a limit of five leaves 2 to 6, and a limit of three leaves 4 to 6.
        QTest::newRow("no cards: last five") << false << QStringList{"2", "3", "4", "5", "6"};
        QTest::newRow("a card: last three") << true << QStringList{"4", "5", "6"};
    }

    void checklistWhileConnecting() {
        QFETCH(bool, withCard);
        QFETCH(QStringList, shown);
        ConnState s = stateOf(VpnPhase::connecting);
        // Makes steps named "1" to "6"; the first five are done and the sixth is still running.
        for (int i = 1; i <= 6; ++i) {
            s.steps.append({QString::number(i), i == 6 ? StepState::running : StepState::ok, std::nullopt});
        }
        if (withCard) {
            // The version alone matters here: an update that is present puts a card on the screen,
            // which takes room from the checklist.
            s.update = UpdateInfo{QStringLiteral("9.9.9"), {}, {}, 0, {}, false};
        }
        HomeRig h(s);
        QWidget* steps = h.shown(QStringLiteral("home-steps"));
        QVERIFY(steps);
        // The checklist announces its visible steps one per line, so the accessible name shows
        // which steps were kept and in what order, for example "4", "5" and "6" when there is a
        // card.
        QCOMPARE(steps->accessibleName(), shown.join(u'\n'));
        // The lowest 92 pixels belong to the dock, and the list has to end above them.
        QVERIFY(steps->geometry().bottom() < h.home->height() - 92);
        QVERIFY(h.home->spinning());

        // Leaving the phase stops the spinner and the checklist.
        h.rig.publish(stateOf(VpnPhase::ready));
        QVERIFY(!h.home->spinning());
        QVERIFY(!h.shown(QStringLiteral("home-steps")));
    }

    void copyPerState_data() {
        QTest::addColumn<ConnState>("state");
        QTest::addColumn<QStringList>("expected"); // chip, line1, line2, body

        // The spaces around both texts check the trimming. A title of one word cannot be split
        // over two lines, so the first line stays empty and the word takes the second.
        ConnState oneWord = stateOf(VpnPhase::error);
        oneWord.errorTitle = QStringLiteral("  Сбой ");
        oneWord.errorText = QStringLiteral("  подробности  ");
        QTest::newRow("one-word title goes second")
            << oneWord << QStringList{"Нет соединения", "", "Сбой", "подробности"};
        // An error text of nothing but spaces counts as absent, so the body also comes from the
        // error kind and not from the state.
        ConnState noTitle = stateOf(VpnPhase::error);
        noTitle.errorKind = ErrorKind::captive;
        noTitle.errorText = QStringLiteral("   ");
        QTest::newRow("no title: headline of the kind")
            << noTitle
            << QStringList{
                   "Вход в Wi-Fi", "Wi-Fi просит", "войти",
                   "Сеть пускает в интернет только после входа на её странице — так бывает в метро, кафе "
                   "и отелях."};
        // The hint arrives already masked and is put into the sentence as it is, apart from the
        // spaces around it.
        ConnState trial = stateOf(VpnPhase::trialUsed);
        trial.info = SubInfo{};
        trial.info->hint = QStringLiteral(" a***@mail.ru ");
        QTest::newRow("trial used names the account from the hint")
            << trial
            << QStringList{
                   "Пробный период", "Пробный уже", "был здесь",
                   "На этом устройстве пробный период уже был — аккаунт a***@mail.ru. Войдите в него или "
                   "оформите подписку."};
        QTest::newRow("free plan over without info")
            << stateOf(VpnPhase::freeOver)
            << QStringList{"Бесплатный тариф", "Бесплатные ГБ", "закончились",
                           "Обновятся в начале следующего месяца. Без ограничений — с подпиской."};
        // With an expiry date the body names the day and month of the renewal, here 5 April as
        // 05.04. Without one, as in the row above, it speaks of the start of the next month.
        ConnState free = stateOf(VpnPhase::freeOver);
        free.info = SubInfo{};
        free.info->expire = QDateTime(QDate(2026, 4, 5), QTime(10, 0));
        QTest::newRow("free plan over with expiry")
            << free
            << QStringList{"Бесплатный тариф", "Бесплатные ГБ", "закончились",
                           "Обновятся 05.04. Без ограничений — с подпиской."};
        // The blank error text gives no handle, so the one in the subscription info is used, with
        // its spaces trimmed and a single @ in the sentence. The test passes SettingBot as the
        // setting, so seeing SubBot proves which source won.
        ConnState reset = stateOf(VpnPhase::keyReset);
        reset.errorText = QStringLiteral("  ");
        reset.info = SubInfo{};
        reset.info->bot = QStringLiteral(" @SubBot ");
        QTest::newRow("key reset falls back to the subscription's bot")
            << reset
            << QStringList{"Ключ сменён", "Ключ", "сменён",
                           "Старая ссылка больше не работает. Возьмите новую в боте @SubBot и вставьте её — "
                           "остальное настроится само."};
        QTest::newRow("no account reads as ready")
            << stateOf(VpnPhase::noAccount)
            << QStringList{"Готов к подключению", "Один тап —", "и ты в сети",
                           "Маршрут подберём сами: Европа, а если связь ограничена — режим «Сложная сеть»."};
    }

    void copyPerState() {
        QFETCH(ConnState, state);
        QFETCH(QStringList, expected);
        const HomeCopy copy = homeCopy(state, QStringLiteral("SettingBot"));
        // An absent body is compared as an empty string, so this table does not tell a missing
        // body from an empty one.
        QCOMPARE((QStringList{copy.chipText, copy.line1, copy.line2, copy.bodyText.value_or(QString())}),
                 expected);
    }

    void keyResetBotFallsBackToTheSetting() {
        ConnState s = stateOf(VpnPhase::keyReset);
        // The leading @ is removed from the setting as well, so callers get a bare handle and can
        // add their own @ without doubling it.
        QCOMPARE(stateBot(s, QStringLiteral("@SettingBot")), QStringLiteral("SettingBot"));
        s.errorText = QStringLiteral(" @Sent ");
        QCOMPARE(stateBot(s, QStringLiteral("SettingBot")), QStringLiteral("Sent"));
        // Outside the key-reset state the error text is not a handle.
        s.phase = VpnPhase::error;
        QCOMPARE(stateBot(s, QStringLiteral("SettingBot")), QStringLiteral("SettingBot"));
    }

    // A handle from the server is taken only when it is a plain handle; otherwise the next
    // source, and at last the setting.
    void serverBotHandleMustBePlain_data() {
        // The sources are tried in the order error text, subscription info, setting. A refused
        // value is skipped as a whole: the path in the second row is not cut down to its last
        // word, and the search moves on to InfoBot.
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<QString>("infoBot");
        QTest::addColumn<QString>("bot");
        QTest::newRow("plain handles") << "@ResetBot"
                                       << "InfoBot"
                                       << "ResetBot";
        QTest::newRow("path in the answer") << "../../evil"
                                            << "InfoBot"
                                            << "InfoBot";
        QTest::newRow("message in the answer") << "Все маршруты недоступны"
                                               << ""
                                               << "SettingBot";
        QTest::newRow("link in the header") << ""
                                            << "evil.test/login?x=1"
                                            << "SettingBot";
        // Both server values are refused here, one for its query and the other for being a single
        // letter after the @, so the setting is left.
        QTest::newRow("handle with a query") << "bot?start=1"
                                             << "@a"
                                             << "SettingBot";
    }
    void serverBotHandleMustBePlain() {
        QFETCH(QString, errorText);
        QFETCH(QString, infoBot);
        QFETCH(QString, bot);
        ConnState s = stateOf(VpnPhase::keyReset);
        // An empty cell leaves the field unset instead of setting it to an empty string.
        if (!errorText.isEmpty()) {
            s.errorText = errorText;
        }
        if (!infoBot.isEmpty()) {
            s.info = SubInfo{};
            s.info->bot = infoBot;
        }
        QCOMPARE(stateBot(s, QStringLiteral("SettingBot")), bot);
        // The space after the handle makes the match exact at its end: without it, "@InfoBot"
        // would also be found in "@InfoBotX".
        QVERIFY(
            homeCopy(s, QStringLiteral("SettingBot")).bodyText->contains(QStringLiteral("@") + bot + u' '));
    }

    void speedLine_data() {
        QTest::addColumn<std::optional<double>>("mbps");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<bool>("tappable");
        const std::optional<double> none;
        // A running measurement wins over the 48 already known, and the line cannot be pressed
        // until it ends.
        QTest::newRow("busy") << std::optional(48.0) << true << "Замеряем скорость…" << Colors::textSecondary
                              << false;
        QTest::newRow("not measured")
            << none << false << "Замерить скорость" << Colors::textSecondary << true;
        // The boundaries are strict above 20 and inclusive at 10. The grade is taken from the raw
        // value and not from the rounded text, which is why 20.01 and 20 both print as 20 but
        // differ in wording and colour.
        QTest::newRow("20.01 is excellent")
            << std::optional(20.01) << false << "Отличная скорость · 20 Мбит/с · 3 мин назад" << Colors::green
            << true;
        QTest::newRow("20 is good") << std::optional(20.0) << false
                                    << "Хорошая скорость · 20 Мбит/с · 3 мин назад" << Colors::cyan << true;
        QTest::newRow("10 is good") << std::optional(10.0) << false
                                    << "Хорошая скорость · 10 Мбит/с · 3 мин назад" << Colors::cyan << true;
        // Below 10 one decimal is shown. 9.96 rounds to "10,0" in the text and is still graded as
        // low, since the raw value is under the boundary.
        QTest::newRow("9.96 is low") << std::optional(9.96) << false
                                     << "Низкая скорость · 10,0 Мбит/с · 3 мин назад" << Colors::amber
                                     << true;
    }

    void speedLine() {
        QFETCH(std::optional<double>, mbps);
        QFETCH(bool, busy);
        QFETCH(QString, text);
        QFETCH(QColor, color);
        QFETCH(bool, tappable);
        const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
        ConnState s = stateOf(VpnPhase::protected_);
        s.downMbps = mbps;
        s.speedBusy = busy;
        // 200 seconds are 3 full minutes and 20 seconds, and the age is cut down to whole minutes,
        // hence "3 мин назад".
        s.speedAt = now.addSecs(-200);
        // The namespace is spelled out because the slot of the same name hides the function inside
        // this class.
        const SpeedLine line = torrelin::speedLine(s, now);
        QCOMPARE(line.text, text);
        QCOMPARE(line.color, color);
        QCOMPARE(line.tappable, tappable);
    }

    void speedLineMeasuresOnPress() {
        ConnState s = stateOf(VpnPhase::protected_);
        s.since = QDateTime(QDate(2026, 3, 6), QTime(8, 0)); // 100 hours before the rig's clock
        HomeRig h(s);
        auto* speed = h.shown<Tappable>(QStringLiteral("home-speed"));
        QVERIFY(speed);
        QCOMPARE(speed->accessibleName(), QStringLiteral("Замерить скорость ещё раз"));
        h.rig.engine.calls.clear();
        QTest::mouseClick(speed, Qt::LeftButton, {}, QPoint(10, speed->height() / 2));
        test::awaitLaunchedWork();
        QCOMPARE(h.rig.engine.calls, QStringList{QStringLiteral("measureSpeed")});
        // Hours keep counting past a day: 6 March 08:00 to 10 March 12:00 is four days and four
        // hours, so 100 hours and not "4:00:00". A start in the future or a missing one gives
        // zeros instead of a negative time.
        QCOMPARE(elapsedText(s.since, h.rig.clock), QStringLiteral("100:00:00"));
        QCOMPARE(elapsedText(h.rig.clock.addSecs(5), h.rig.clock), QStringLiteral("00:00:00"));
        QCOMPARE(elapsedText(std::nullopt, h.rig.clock), QStringLiteral("00:00:00"));
    }

    void networkIcon_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("icon");
        QTest::newRow("ethernet") << "Ethernet 2"
                                  << "monitor";
        // "WLAN" contains "LAN", so the wireless names have to be matched before the wired ones,
        // or this adapter would get the monitor icon.
        QTest::newRow("wlan before lan") << "Беспроводная WLAN"
                                         << "wifi";
        QTest::newRow("wi-fi") << "Wi-Fi Дом"
                               << "wifi";
        // The match ignores case, and a mobile operator's brand name is enough for the cell icon.
        // A name that tells nothing, such as an empty one, falls back to the globe.
        QTest::newRow("4G upper case") << "Модем 4G"
                                       << "cell";
        QTest::newRow("operator") << "МегаФон"
                                  << "cell";
        QTest::newRow("empty") << ""
                               << "globe";
    }

    void networkIcon() {
        QFETCH(QString, name);
        QFETCH(QString, icon);
        QCOMPARE(torrelin::networkIcon(name), icon);
    }

    void channel_data() {
        QTest::addColumn<std::optional<QString>>("route");
        QTest::addColumn<QString>("shown");
        QTest::newRow("absent") << std::optional<QString>() << "Сложная сеть";
        // The route is cut at its separators and the last part is shown with a capital letter.
        // Here that part is empty, so the name of the mode stands in for it, as it does for an
        // absent route.
        QTest::newRow("mode only") << std::optional<QString>(QStringLiteral("Сложная сеть · "))
                                   << "Сложная сеть";
        QTest::newRow("channel") << std::optional<QString>(QStringLiteral("Сложная сеть · канал 2"))
                                 << "Канал 2";
        // With three parts the middle one is skipped: the result is "Резерв", not "Запасной
        // маршрут".
        QTest::newRow("spare route") << std::optional<QString>(
                                            QStringLiteral("Сложная сеть · Запасной маршрут · резерв"))
                                     << "Резерв";
    }

    void channel() {
        QFETCH(std::optional<QString>, route);
        QFETCH(QString, shown);
        QCOMPARE(channelText(route), shown);
    }

    void cardsAndBottomBlock_data() {
        QTest::addColumn<ConnState>("state");
        QTest::addColumn<QStringList>("cards");
        QTest::addColumn<bool>("block");

        SubInfo withAnnounce;
        withAnnounce.announce = QStringLiteral("  Плановые работы <b>ночью</b>  ");
        // Three cards are possible in this state, but the update and the notice take all the room.
        // The announcement is left out and the block of tiles goes too.
        ConnState both = stateOf(VpnPhase::protected_);
        both.update = UpdateInfo{QStringLiteral("9.9.9"), {}, {}, 0, {}, false};
        both.notice = QStringLiteral("Германия не отвечает");
        both.info = withAnnounce;
        QTest::newRow("update and notice fill protected")
            << both << QStringList{"update-banner", "home-notice"} << false;
        ConnState notice = stateOf(VpnPhase::protected_);
        notice.notice = QStringLiteral("Германия не отвечает");
        QTest::newRow("a lone notice keeps the tiles") << notice << QStringList{"home-notice"} << true;
        ConnState offline = stateOf(VpnPhase::error);
        // Without a network the announcement is held back; the next case changes just the error
        // kind, which shows that the kind decides and not the error phase.
        offline.errorKind = ErrorKind::offline;
        offline.info = withAnnounce;
        QTest::newRow("offline hides the announcement") << offline << QStringList{} << true;
        ConnState generic = offline;
        generic.errorKind = ErrorKind::generic;
        QTest::newRow("other errors show it") << generic << QStringList{"home-announce"} << true;
        // The notice is present in the state but is not shown, because the phase is not a
        // connected one.
        ConnState ready = stateOf(VpnPhase::ready);
        ready.notice = QStringLiteral("только при подключении");
        QTest::newRow("no notice while ready") << ready << QStringList{} << true;
    }

    void cardsAndBottomBlock() {
        QFETCH(ConnState, state);
        QFETCH(QStringList, cards);
        QFETCH(bool, block);
        HomeRig h(state);
        QStringList shown;
        // Names are collected in this fixed order, so the expected lists must follow it too. They
        // say which cards are visible, not how they are arranged.
        for (const QString& name : {QStringLiteral("update-banner"), QStringLiteral("home-notice"),
                                    QStringLiteral("home-announce")}) {
            if (h.shown(name)) {
                shown << name;
            }
        }
        QCOMPARE(shown, cards);
        QCOMPARE(h.shown(QStringLiteral("home-block")) != nullptr, block);
        // Nothing of the bottom group reaches under the dock.
        if (QWidget* bottom = h.shown(QStringLiteral("home-bottom"))) {
            // QRect::bottom() is the last row inside the rectangle, one less than top plus height.
            // Adding 1 gives the first row below it, which has to be exactly where the dock's 92
            // pixels begin.
            QCOMPARE(bottom->geometry().bottom() + 1, h.home->height() - 92);
            QVERIFY(h.shown(QStringLiteral("home-body"))->geometry().bottom() < bottom->geometry().top());
        }
    }

    // The body never runs into what is below it: the text gives up lines (with an ellipsis)
    // and the gap stays.
    void bodyKeepsItsGap_data() {
        QTest::addColumn<QString>("scenario");
        for (const char* name :
             {"error", "offline", "captive", "alldown", "coreerror", "expired", "deleted", "keyreset",
              "trialused", "devicelimit", "freeover", "bypass", "notice", "update"}) {
            QTest::newRow(name) << QString::fromLatin1(name);
        }
    }
    void bodyKeepsItsGap() {
        QFETCH(QString, scenario);
        // The demo scenarios serve as ready-made states with realistic long texts. Just the state
        // is taken from the demo engine; the screen itself runs over the scripted controller as in
        // the other tests.
        const DemoScenario demo = DemoScenario::parse(scenario, BuildSettings::defaults());
        const auto engine = demo.createEngine(BuildSettings::defaults());
        HomeRig h(engine->state());
        QWidget* body = h.shown(QStringLiteral("home-body"));
        QVERIFY(body);
        // Starts at the top of the dock and moves up to the highest visible neighbour. A neighbour
        // of zero height is ignored, as it takes no room.
        int below = h.home->height() - 92;
        for (const QString& name : {QStringLiteral("home-bottom"), QStringLiteral("home-extra")}) {
            if (QWidget* w = h.shown(name); w && w->height() > 0) {
                below = std::min(below, w->geometry().top());
            }
        }
        // Only a text can give up lines; a clock or a checklist must at least not overlap.
        const int gap = h.shown(QStringLiteral("home-text")) ? 14 : 0;
        // With the next widget at 500, a text has to end at 486 or higher, while a clock or
        // checklist may reach 500 itself.
        QVERIFY2(body->geometry().bottom() + 1 + gap <= below,
                 qPrintable(QStringLiteral("body ends at %1, next starts at %2")
                                .arg(body->geometry().bottom() + 1)
                                .arg(below)));
    }

    void announcementOpensAndCloses() {
        ConnState s = stateOf(VpnPhase::ready);
        s.info = SubInfo{};
        s.info->announce = QStringLiteral("Плановые работы <b>ночью</b>");
        HomeRig h(s);
        auto* card = h.shown(QStringLiteral("home-announce"));
        QVERIFY(card);
        // The tags stay text.
        QCOMPARE(card->accessibleName(), QStringLiteral("Плановые работы <b>ночью</b>"));
        auto* close = h.shown(QStringLiteral("home-announce-close"));
        QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
        test::awaitLaunchedWork();
        // Closing has to reach the controller as well as the widget. If just the card were hidden,
        // the announcement would come back with the next rebuild from the controller's state.
        QVERIFY(!h.rig.c->notices().announce());
        QVERIFY(!h.shown(QStringLiteral("home-announce")));
    }

    void actionsOfStates_data() {
        QTest::addColumn<ConnState>("state");
        QTest::addColumn<QString>("opened");
        ConnState captive = stateOf(VpnPhase::error);
        captive.errorKind = ErrorKind::captive;
        // The portal address is a build setting of its own, while the other two addresses are put
        // together from the site host.
        QTest::newRow("captive opens the portal page")
            << captive << BuildSettings::defaults().captiveTriggerUrl;
        ConnState core = stateOf(VpnPhase::error);
        core.errorKind = ErrorKind::core;
        QTest::newRow("core failure opens the download page")
            << core
            << QStringLiteral("https://") + BuildSettings::defaults().siteHost + QStringLiteral("/app");
        QTest::newRow("deleted opens the cabinet")
            << stateOf(VpnPhase::deleted)
            << QStringLiteral("https://") + BuildSettings::defaults().siteHost + QStringLiteral("/cabinet/");
    }

    void actionsOfStates() {
        QFETCH(ConnState, state);
        QFETCH(QString, opened);
        HomeRig h(state);
        auto* primary = h.shown<Tappable>(QStringLiteral("home-primary"));
        QVERIFY(primary);
        QTest::mouseClick(primary, Qt::LeftButton, {}, QPoint(primary->width() / 2, 20));
        test::awaitLaunchedWork();
        // value(0) gives an empty string when nothing was opened, so a dead button shows up as a
        // failed comparison and not as an index out of range.
        QCOMPARE(h.rig.desktop.opened.value(0), opened);
    }

    void heroGeometry_data() {
        QTest::addColumn<double>("height");
        QTest::addColumn<HeroGeometry>("expected");
        // Between 580 and 700 the values run in a straight line, and outside that range they stay
        // at the nearer end. At 640 the result is the middle: orbY is (150 + 188) / 2 = 169 and
        // the scale is (0.78 + 1.0) / 2 = 0.89. The lift goes the other way, from 70 down to 30.
        QTest::newRow("580 and below") << 500.0 << HeroGeometry{150, 218, 284, 0.78, 70};
        QTest::newRow("halfway") << 640.0 << HeroGeometry{169, 245, 317, 0.89, 50};
        QTest::newRow("700 and above") << 746.0 << HeroGeometry{188, 272, 350, 1.0, 30};
    }

    void heroGeometry() {
        QFETCH(double, height);
        QFETCH(HeroGeometry, expected);
        const HeroGeometry g = HeroGeometry::homeFor(height);
        QCOMPARE(g.orbY, expected.orbY);
        QCOMPARE(g.horizonY, expected.horizonY);
        QCOMPARE(g.bodyTop, expected.bodyTop);
        // The scale is a computed fraction, so it is compared with a small tolerance and not bit
        // for bit.
        QVERIFY(std::abs(g.orbScale - expected.orbScale) < 1e-9);
        QCOMPARE(g.bodyLift, expected.bodyLift);
    }

    void heroSignature_data() {
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<QString>("palette");
        QTest::addColumn<bool>("lit");
        QTest::newRow("ready") << VpnPhase::ready << "calm" << false;
        // Connecting still looks calm and unlit; the colour and the light change once the
        // connection is up. Bypass counts as connected and is lit like the protected state.
        QTest::newRow("connecting") << VpnPhase::connecting << "calm" << false;
        QTest::newRow("protected") << VpnPhase::protected_ << "protected" << true;
        QTest::newRow("bypass") << VpnPhase::bypass << "bypass" << true;
        QTest::newRow("error") << VpnPhase::error << "error" << false;
        QTest::newRow("key reset") << VpnPhase::keyReset << "error" << false;
        QTest::newRow("expired") << VpnPhase::expired << "warning" << false;
    }

    // A few sampled pixels: the horizon's rim takes the state's accent, and the button's face
    // is lit only while connected.
    void heroSignature() {
        QFETCH(VpnPhase, phase);
        QFETCH(QString, palette);
        QFETCH(bool, lit);
        HomeRig h(stateOf(phase));
        const QImage image = h.picture();
        // This geometry() belongs to the screen and returns the positions of the hero scene, not
        // the widget rectangle that QWidget::geometry() would give.
        const HeroGeometry g = h.home->geometry();
        const int x = image.width() / 2;
        // The brightest pixel in a short column across the rim.
        QColor rim;
        // Seven rows are searched, three on either side of the horizon, so rounding or
        // antialiasing of the rim does not matter. A default QColor is invalid, which makes the
        // first pixel the starting value.
        for (int y = int(g.horizonY) - 3; y <= int(g.horizonY) + 3; ++y) {
            const QColor c = image.pixelColor(x, y);
            if (!rim.isValid() || luminance(c) > luminance(rim)) {
                rim = c;
            }
        }
        QCOMPARE(nearestPalette(rim), palette);
        const QRect orb = h.home->orb()->geometry();
        // The sample lies to the lower left of the centre, 45 across and 25 down. The limit of
        // 0.35 separates a lit face from a dark one.
        const QColor face = image.pixelColor(orb.center().x() - 45, orb.center().y() + 25);
        QCOMPARE(luminance(face) > 0.35, lit);
    }

    // A change of state fades the scene: halfway the palette is between the two.
    void paletteFades() {
        // HomeRig switches motion off, so this test builds its own screen with default options to
        // keep the fade. The controller rig is declared first and so outlives the screen.
        ControllerRig rig(true, VpnPhase::ready);
        rig.init();
        HomeScreen home(*rig.c, {});
        home.resize(Metrics::windowWidth, Metrics::windowHeight);
        home.show();
        QCOMPARE(home.shownPalette(), StatePalette::calm());
        rig.publish(VpnPhase::protected_);
        // Checked straight after the change, before the event loop can run the fade to its end: a
        // screen that jumped to the new palette would fail here. The later checks poll until the
        // fade is complete.
        QVERIFY(!(home.shownPalette() == StatePalette::protectedPalette()));
        QTRY_COMPARE(home.shownPalette(), StatePalette::protectedPalette());
        QTRY_COMPARE(home.onLevel(), 1.0);
        QCOMPARE(home.alertLevel(), 0.0);
    }
};

} // namespace torrelin

// The test class is defined in this source file and not in a header, so the code moc makes for it
// is included after the class.
TORRELIN_GUI_TEST_MAIN(torrelin::HomeTest)
#include "home.moc"
