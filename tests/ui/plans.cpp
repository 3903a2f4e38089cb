/*
 * Runs the renewal page and the subscription tab against a controller and checks what they show,
 * what they send and where they lead. A renewal test scripts the loopback service's answers first,
 * then opens the page, then clicks chips or the pay button and reads back the page, the recorded
 * requests, the recorded desktop and the notices. The payment tests go on into polling, with the
 * timing handed to the page so that a test can hurry the polls or rule them out. The ring figures
 * and status line are checked as plain functions of a hand-built SubInfo and a given moment. The
 * tiles and the refresh row need a screen, but only over a scripted engine, without the fake
 * service.
 */
#include "ui/screens/plans.h"
#include "app/serviceadapters.h"

#include "support/async.h"
#include "support/controllerfakes.h"
#include "support/fakeapi.h"
#include "support/fakeservice.h"
#include "support/testca.h"
#include "ui/format.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/cards.h"

#include "support/testmain.h"

#include <memory>

using namespace std::chrono_literals;

namespace torrelin {

namespace {

const QString kKey = QStringLiteral("KEY123");

// The renewal page over the fake service: a controller on a scripted engine whose account
// calls go through the real service adapter to the service's cabinet API on loopback.
struct PlansRig {
    // The order of these members matters, because they are destroyed in reverse: the screen goes
    // first, while the controller it was built on still lives in the rig, and the server goes
    // last, after the API script that refers to it.
    test::FakeService server;
    test::FakeApi api{server};
    test::ControllerRig rig;
    std::unique_ptr<RenewScreen> screen;

    PlansRig() {
        // The adapter keeps the build's defaults except for the origin, the CA certificates and
        // the two time limits. Links that are built from BuildSettings itself therefore still name
        // the real site host and not the loopback server.
        AppApiSettings settings = AppApiSettings::fromBuild(BuildSettings::defaults());
        settings.siteBase = server.origin();
        settings.caCertificates = test::TestCa::instance().trusted();
        // Both limits together stay well under the ten seconds the tests wait, so a stuck request
        // ends as a failed request before the wait itself runs out.
        settings.connectLimit = 2s;
        settings.stageLimit = 2s;
        rig.engine.link = server.subUrl(kKey);
        // The service is part of the options a controller is built from, so the options are
        // changed first and a new controller then takes the place of the rig's own.
        auto options = rig.options();
        options.service = std::make_shared<AppApiService>(test::ControllerRig::device(), settings);
        rig.c = std::make_unique<AppController>(rig.engine, options);
        // The new controller has to be given the recording desktop as well; the tests read the
        // opened links from it.
        rig.c->setDesktop(&rig.desktop);
        api.cabinetLogin(QStringLiteral("s1"));
    }

    // Scripts the answer to the tariff request. Call it before open(), which does not return until
    // the page has finished loading or the wait has failed.
    void tariffs(QByteArray body, int status = 200) {
        api.answer(QStringLiteral("/api/cabinet/tariffs"), status, std::move(body));
    }

    // Builds and shows the page, then waits in two steps: first until the tariffs have arrived or
    // failed, then until the work launched meanwhile has ended. A test can look for chips and
    // buttons straight afterwards. The timing matters only to tests that go on to poll for a
    // payment.
    void open(RenewTiming timing = {}) {
        screen = std::make_unique<RenewScreen>(*rig.c, timing);
        screen->resize(Metrics::windowWidth, Metrics::windowHeight);
        screen->show();
        QTRY_VERIFY_WITH_TIMEOUT(!screen->loading(), 10000);
        test::awaitLaunchedWork();
    }

    // Searches the whole widget tree below the page by type and object name. The result is null
    // when nothing matches, which several tests use to show that a button is absent.
    template <typename T> T* find(const QString& objectName) const {
        return screen->findChild<T*>(objectName);
    }
    // Reads a row of chips as text, counting up from index 0 and stopping at the first name that
    // is missing, so the names must run without gaps. A chip becomes "title|description", with
    // "|*" added when it is selected, for example "3 устройства|299 ₽/мес|*". Without any chip the
    // list is empty.
    QStringList chips(const QString& prefix) const {
        QStringList out;
        for (int i = 0;; ++i) {
            auto* chip = find<TariffChip>(prefix + QString::number(i));
            if (!chip) {
                return out;
            }
            out << chip->title() + u'|' + chip->accessibleDescription() + (chip->isSelected() ? "|*" : "");
        }
    }
    // Clicks the middle of the widget and lets the launched work finish. A test that has to see
    // the state in between must send the mouse click itself. A null widget fails the check and
    // returns from this helper, not from the test that called it.
    void click(QWidget* w) {
        QVERIFY(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        test::awaitLaunchedWork();
    }
};

// The data covers several cases at once: a price with a half, a recommended pack in the middle, a
// count of 21 that takes the singular, a first term with no discount field, and a default term
// that is not the first. No default pack is named, so the recommended flag decides.
const QByteArray kTariffs = R"({"packs":[{"id":1,"devices":1,"price_month":149.5},
    {"id":2,"devices":3,"price_month":299,"recommended":true},{"id":3,"devices":21,"price_month":449}],
    "terms":[{"months":1},{"months":3,"discount_pct":10},{"months":12,"discount_pct":25}],
    "default_months":3})";

// Builds a subscription for the table rows. A missing expiry means one without an end, a total of
// 0 means unlimited traffic, and an empty quota leaves the optional field unset instead of storing
// an empty string.
SubInfo info(std::optional<QDateTime> expire, qint64 download, qint64 total, const QString& quota = {}) {
    SubInfo s;
    s.title = QStringLiteral("Стандарт");
    s.expire = expire;
    s.download = download;
    // 100 MiB is just under 0.1 GiB, so a figure shows whether upload was counted: 2 GiB of
    // download alone reads 2,0 and with upload 2,1.
    s.upload = 1024 * 1024 * 100;
    s.total = total;
    if (!quota.isEmpty()) {
        s.quota = quota;
    }
    return s;
}

constexpr qint64 kGiB = 1073741824;

} // namespace

// The class has no fields: what a test needs is built inside it, so the tests do not depend on the
// order they run in. A slot whose name ends in _data supplies the rows for the slot of the same
// name without the ending.
class PlansTest : public QObject {
    Q_OBJECT

private slots:
    // Loads the fonts before any widget is made. When a check in initTestCase fails, Qt Test runs
    // none of the tests that follow.
    void initTestCase() { QVERIFY(Fonts::load()); }

    // Pack and term labels take the Russian plural rule.
    void packAndTermWords_data() {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("devices");
        QTest::addColumn<QString>("months");
        QTest::newRow("1") << qint64(1) << "1 устройство"
                           << "1 месяц";
        QTest::newRow("3") << qint64(3) << "3 устройства"
                           << "3 месяца";
        QTest::newRow("5") << qint64(5) << "5 устройств"
                           << "5 месяцев";
        // 12 ends in 2 but takes the "many" form, unlike 22 below. Likewise 21 goes with 1 and not
        // with 5, so the last digit alone does not settle the form.
        QTest::newRow("12") << qint64(12) << "12 устройств"
                            << "12 месяцев";
        QTest::newRow("21") << qint64(21) << "21 устройство"
                            << "21 месяц";
        QTest::newRow("22") << qint64(22) << "22 устройства"
                            << "22 месяца";
        QTest::newRow("0") << qint64(0) << "0 устройств"
                           << "0 месяцев";
    }
    void packAndTermWords() {
        QFETCH(qint64, n);
        QFETCH(QString, devices);
        QFETCH(QString, months);
        QCOMPARE(devicesLabel(n), devices);
        QCOMPARE(termLabel(n), months);
    }

    // Packs and terms in the server's order, the recommended pack and the default term chosen,
    // and the price following the chips.
    void renewShowsTariffs() {
        PlansRig r;
        r.tariffs(kTariffs);
        r.open();
        // The price of 149.5 is shown as a whole 150 on the chip, while the totals further down
        // still start from 149.5. The middle pack is selected because it carries the recommended
        // flag.
        QCOMPARE(r.chips(QStringLiteral("pack-")),
                 QStringList({QStringLiteral("1 устройство|150 ₽/мес"),
                              QStringLiteral("3 устройства|299 ₽/мес|*"),
                              QStringLiteral("21 устройство|449 ₽/мес")}));
        // The term without a discount field reads "без скидки". Three months is selected through
        // default_months, which names a length in months and not a position in the list.
        QCOMPARE(r.chips(QStringLiteral("term-")),
                 QStringList({QStringLiteral("1 месяц|без скидки"), QStringLiteral("3 месяца|скидка 10%|*"),
                              QStringLiteral("12 месяцев|скидка 25%")}));
        // 299 × 3 × 0.9 = 807.3
        QCOMPARE(r.find<TextView>(QStringLiteral("price"))->text(), QStringLiteral("807 ₽"));
        QCOMPARE(r.find<PrimaryButton>(QStringLiteral("pay"))->label(),
                 QStringLiteral("Оплатить 807 ₽"));

        // Both choices move away from the defaults, the term first and the pack second, so the new
        // total has to combine the latest click with the one before it.
        r.click(r.find<TariffChip>(QStringLiteral("term-2")));
        r.click(r.find<TariffChip>(QStringLiteral("pack-0")));
        // 149.5 × 12 × 0.75 = 1345.5, half away from zero
        QCOMPARE(r.find<PrimaryButton>(QStringLiteral("pay"))->label(),
                 QStringLiteral("Оплатить 1346 ₽"));
        // Packs exclude one another, so picking the first releases the recommended one. Terms are
        // a separate group and keep the choice made before the pack was clicked.
        QVERIFY(r.find<TariffChip>(QStringLiteral("pack-0"))->isSelected());
        QVERIFY(!r.find<TariffChip>(QStringLiteral("pack-1"))->isSelected());
        QVERIFY(r.find<TariffChip>(QStringLiteral("term-2"))->isSelected());
    }

    // A default pack the server names but does not list shows (and pays) the first pack.
    void unknownDefaultPackPaysFirst() {
        PlansRig r;
        // The packs have the ids 5 and 6, and the default names 42. Taking that id as it stands
        // would select no chip and could send a plan that is not on offer.
        r.tariffs(R"({"packs":[{"id":5,"devices":2,"price_month":100},{"id":6,"devices":4,"price_month":200}],
            "terms":[{"months":1}],"default_pack":42,"default_months":1})");
        // The request is refused on purpose: the test is about the body that was sent, and a
        // refusal ends the payment before any page opens or any poll starts.
        r.api.answer(QStringLiteral("/api/cabinet/subscription/renew"), 400, R"({"detail":"нет"})");
        r.open();
        QCOMPARE(r.chips(QStringLiteral("pack-")),
                 QStringList({QStringLiteral("2 устройства|100 ₽/мес|*"),
                              QStringLiteral("4 устройства|200 ₽/мес")}));
        r.click(r.find<PrimaryButton>(QStringLiteral("pay")));
        QTRY_VERIFY_WITH_TIMEOUT(!r.screen->paying(), 10000);
        const auto seen = r.api.requestsTo(QStringLiteral("/api/cabinet/subscription/renew"));
        // Exactly one request also shows that the refusal was not followed by a second attempt.
        QCOMPARE(seen.size(), 1);
        const Json body = Json::parse(seen[0].body.toStdString());
        // The plan sent is the id of the chip shown as selected, 5, and not the unknown 42 or the
        // chip's index 0.
        QCOMPARE(body.at("plan_id").get<qint64>(), qint64(5));
        QCOMPARE(body.at("period_months").get<qint64>(), qint64(1));
    }

    // A failed request is only one way to end up with nothing to sell. An answer with status 200
    // but an empty pack list, or with no terms at all, has to lead to the same fallback.
    void failedTariffsOfferCabinet_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("server error") << 500 << QByteArray("{}");
        QTest::newRow("no packs") << 200 << QByteArray(R"({"packs":[],"terms":[{"months":1}]})");
        QTest::newRow("no terms") << 200 << QByteArray(R"({"packs":[{"id":1,"devices":1,"price_month":9}]})");
    }
    void failedTariffsOfferCabinet() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        PlansRig r;
        r.tariffs(body, status);
        r.open();
        QVERIFY(r.find<TextView>(QStringLiteral("tariffs-failed")));
        // No pay button may appear here, since there is no pack and term to pay for; the cabinet
        // button is offered instead.
        QVERIFY(!r.find<PrimaryButton>(QStringLiteral("pay")));
        r.click(r.find<PrimaryButton>(QStringLiteral("open-cabinet")));
        // The address comes from the build's site host, although the rig pointed the service
        // adapter at the loopback server.
        QCOMPARE(r.rig.desktop.opened,
                 QStringList{QStringLiteral("https://") + BuildSettings::defaults().siteHost + "/cabinet/"});
    }

    // A detail text from the server is shown word for word. With an empty body there is none, so
    // the toast falls back to a general sentence with the status code, here 502.
    void renewFailureToasts_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("toast");
        QTest::newRow("detail") << 400 << QByteArray(R"({"detail":"Тариф недоступен"})")
                                << QStringLiteral("Тариф недоступен");
        QTest::newRow("no detail") << 502 << QByteArray()
                                   << QStringLiteral("Не удалось создать счёт (код 502)");
    }
    void renewFailureToasts() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, toast);
        PlansRig r;
        r.tariffs(kTariffs);
        r.api.answer(QStringLiteral("/api/cabinet/subscription/renew"), status, body);
        r.open();
        // Picks a pack other than the recommended one, so that a page which fell back to its
        // defaults after the failure would be noticed: this chip stands for id 3, the default for
        // id 2.
        r.click(r.find<TariffChip>(QStringLiteral("pack-2")));
        // The press shows at once, while the request is still under way.
        auto* pay = r.find<PrimaryButton>(QStringLiteral("pay"));
        // Sent directly and not through click(), because click() also waits for launched work and
        // the request might be over before paying() could be read.
        QTest::mouseClick(pay, Qt::LeftButton, {}, pay->rect().center());
        QVERIFY(r.screen->paying());
        QVERIFY(r.find<QWidget>(QStringLiteral("pay-spinner")));
        QTRY_VERIFY_WITH_TIMEOUT(!r.screen->paying(), 10000);
        // A refused request leaves just the toast behind: no payment page is opened, no status is
        // set and no polling starts, so the user can press the button again.
        QCOMPARE(r.rig.c->notices().takeToast(), std::optional<QString>(toast));
        QVERIFY(r.rig.desktop.opened.isEmpty());
        QVERIFY(!r.screen->status());
        QVERIFY(!r.screen->polling());
        // The choice stays as it was.
        QCOMPARE(r.screen->selectedPack(), std::optional<qint64>(3));
        QVERIFY(r.find<PrimaryButton>(QStringLiteral("pay")));
    }

    // Paying opens the payment page, waits with a note, polls, and on "paid" shows the
    // success view and refreshes the subscription.
    void paymentPollUntilPaid() {
        PlansRig r;
        r.tariffs(kTariffs);
        r.api.answer(QStringLiteral("/api/cabinet/subscription/renew"), 200,
                     "{\"payment_url\":\"https://pay.example/i/7\"}");
        // The answers are given out in this order, one for each poll. Neither "pending" nor a
        // server error may end the polling. The last one counts as paid although a second, older
        // or newer, entry in the same list is still pending.
        r.api.script(QStringLiteral("/api/cabinet/payments/history"),
                     {test::ApiAnswer::json(200, R"([{"status":"pending"}])"),
                      test::ApiAnswer::json(500, "{}"),
                      test::ApiAnswer::json(200, R"([{"status":"paid"},{"status":"pending"}])")});
        // The first value is the pause between polls, kept short so that three polls pass quickly;
        // the second is how long the page goes on asking.
        r.open(RenewTiming{20ms, 1200s});
        r.click(r.find<PrimaryButton>(QStringLiteral("pay")));
        QTRY_VERIFY_WITH_TIMEOUT(r.screen->status().has_value(), 10000);
        QCOMPARE(r.rig.desktop.opened, QStringList{QStringLiteral("https://pay.example/i/7")});
        QCOMPARE(*r.screen->status(), QStringLiteral("waiting"));
        QVERIFY(r.find<NoteCard>(QStringLiteral("waiting-note")));
        QVERIFY(r.screen->polling());

        // Compares optionals and does not dereference the status, so the check holds for an empty
        // status too while it is being repeated.
        QTRY_VERIFY_WITH_TIMEOUT(r.screen->status() == std::optional<QString>(QStringLiteral("paid")), 10000);
        QVERIFY(!r.screen->polling());
        // Three answers were needed to reach "paid", so fewer requests would mean the page took an
        // earlier answer for success.
        QVERIFY(r.api.requestsTo(QStringLiteral("/api/cabinet/payments/history")).size() >= 3);
        // The refresh is a separate piece of work that the status does not wait for, hence a wait
        // of its own.
        QTRY_VERIFY_WITH_TIMEOUT(r.rig.engine.calls.contains(QStringLiteral("refresh")), 10000);
        r.click(r.find<PrimaryButton>(QStringLiteral("paid-done")));
        QVERIFY(r.find<TextView>(QStringLiteral("paid-title")));
    }

    // Twenty minutes after the payment page opened the poll gives up; the note stays.
    void paymentPollGivesUp() {
        PlansRig r;
        r.tariffs(kTariffs);
        r.api.answer(QStringLiteral("/api/cabinet/subscription/renew"), 200,
                     "{\"payment_url\":\"https://pay.example/i/8\"}");
        // Any poll that got through would be answered "paid" and change the status, so a status
        // that stays "waiting" backs up the empty request log at the end.
        r.api.answer(QStringLiteral("/api/cabinet/payments/history"), 200, R"([{"status":"paid"}])");
        // With an hour between polls the timer cannot fire during the test; the one check that
        // runs is the one started by hand below.
        r.open(RenewTiming{1h, 1200s});
        r.click(r.find<PrimaryButton>(QStringLiteral("pay")));
        QTRY_VERIFY_WITH_TIMEOUT(r.screen->status().has_value(), 10000);
        QVERIFY(r.screen->polling());
        // Moves the rig's clock and not real time: 1201 seconds is one past the limit of 1200.
        r.rig.clock = r.rig.clock.addSecs(1201);
        r.screen->checkNow();
        test::awaitLaunchedWork();
        // The limit is looked at before the service is asked, which is why the check stops the
        // polling without a single history request.
        QVERIFY(!r.screen->polling());
        QCOMPARE(*r.screen->status(), QStringLiteral("waiting"));
        QVERIFY(r.api.requestsTo(QStringLiteral("/api/cabinet/payments/history")).isEmpty());
    }

    // Each row gives the ring's label, its filled share and the line below it. The label counts
    // days, or shows "∞" when no expiry is known; the share runs from 0 to 1.
    void subsFigures_data() {
        const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<std::optional<SubInfo>>("sub");
        QTest::addColumn<QString>("label");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("status");
        QTest::newRow("no info") << now << std::optional<SubInfo>() << "∞" << 0.0
                                 << "Данные подписки появятся после обновления";
        // 4.9 of 5 GB used: the ring keeps a visible sliver
        QTest::newRow("free, no expiry")
            << now << std::optional(info(std::nullopt, 49 * kGiB / 10, 5 * kGiB, "free")) << "∞" << 0.04
            << "Бесплатный тариф: 5,0 ГБ в месяц";
        // On the free tariff the ring shows traffic while the label still counts days: 1 of 4 GiB
        // used leaves 0.75. Upload is not counted here, otherwise the 100 MiB would pull the share
        // down to about 0.73.
        QTest::newRow("free with expiry")
            << now << std::optional(info(now.addDays(20), 1 * kGiB, 4 * kGiB, "free")) << "20" << 0.75
            << "Бесплатный тариф, ГБ обновятся 30 марта";
        QTest::newRow("no expiry") << now << std::optional(info(std::nullopt, 0, 0)) << "∞" << 1.0
                                   << "Подписка активна, без срока окончания";
        // An expired subscription is exactly 0; the small visible sliver is kept for subscriptions
        // that still run.
        QTest::newRow("expired") << now << std::optional(info(now.addDays(-2), 0, 0)) << "0" << 0.0
                                 << "Подписка закончилась 8 марта";
        // The ring is full at 30 days, so 15 days give 15 / 30 = 0.5.
        QTest::newRow("active") << now << std::optional(info(now.addDays(15), 0, 0)) << "15" << 0.5
                                << "Подписка активна до 25 марта";
        // A day that has begun counts as a whole one, so an hour reads "1". Even a full day would
        // be 1 / 30, about 0.033, and is raised to the smallest share of 0.04.
        QTest::newRow("last hours") << now << std::optional(info(now.addSecs(3600), 0, 0)) << "1" << 0.04
                                    << "Подписка активна до 10 марта";
        // 400 days would be more than thirteen full rings, so the share stops at 1.0. The date
        // falls in another year than the current moment, and so the line names the year.
        QTest::newRow("long") << now << std::optional(info(now.addDays(400), 0, 0)) << "400" << 1.0
                              << "Подписка активна до 14 апреля 2027";
    }
    void subsFigures() {
        QFETCH(QDateTime, now);
        QFETCH(std::optional<SubInfo>, sub);
        QFETCH(QString, label);
        QFETCH(double, fraction);
        QFETCH(QString, status);
        const RingFigures figures = ringFigures(sub, now);
        QCOMPARE(figures.label, label);
        // An absolute bound, because QCOMPARE compares doubles relative to their size, which is no
        // help for the rows that expect 0.0.
        QVERIFY2(std::abs(figures.fraction - fraction) < 1e-9, qPrintable(QString::number(figures.fraction)));
        QCOMPARE(subsStatusLine(sub, now), status);
    }

    // The four strings are the name and value of the left tile, then the name and value of the
    // right one.
    void subsTiles_data() {
        QTest::addColumn<std::optional<SubInfo>>("sub");
        QTest::addColumn<QStringList>("tiles");
        QTest::newRow("no info") << std::optional<SubInfo>() << QStringList{"Скачано", "—", "Трафик", "—"};
        // What is left is the total minus the download, 5 − 1 = 4,0. With upload counted it would
        // read 3,9.
        QTest::newRow("free") << std::optional(info(std::nullopt, 1 * kGiB, 5 * kGiB, "free"))
                              << QStringList{"Осталось", "4,0 ГБ", "В месяц", "5,0 ГБ"};
        QTest::newRow("hard quota") << std::optional(info(std::nullopt, 2 * kGiB, 10 * kGiB, "hard"))
                                    << QStringList{"Скачано", "2,0 ГБ", "Сложная сеть", "осталось 8,0 ГБ"};
        // The two tiles count differently here: the left shows download alone, 2,0, and the right
        // sets download plus upload, about 2,1, against the total.
        QTest::newRow("limited") << std::optional(info(std::nullopt, 2 * kGiB, 10 * kGiB))
                                 << QStringList{"Скачано", "2,0 ГБ", "Трафик", "2,1 ГБ из 10,0 ГБ"};
        QTest::newRow("unlimited") << std::optional(info(std::nullopt, 2 * kGiB, 0))
                                   << QStringList{"Скачано", "2,0 ГБ", "Трафик", "без ограничений"};
    }
    void subsTiles() {
        QFETCH(std::optional<SubInfo>, sub);
        QFETCH(QStringList, tiles);
        test::ControllerRig rig;
        // Put into the engine's state before init(), so that the controller already has the
        // subscription when the screen is built.
        rig.engine.current.info = sub;
        rig.init();
        SubsScreen screen(*rig.c);
        screen.resize(Metrics::windowWidth, Metrics::windowHeight);
        screen.show();
        test::awaitLaunchedWork();
        auto* left = screen.findChild<InfoTile*>(QStringLiteral("tile-left"));
        auto* right = screen.findChild<InfoTile*>(QStringLiteral("tile-right"));
        QCOMPARE(
            (QStringList{left->accessibleName(), left->value(), right->accessibleName(), right->value()}),
            tiles);
    }

    // The refresh row turns busy while the controller refreshes and toasts the outcome.
    void subsRefreshRow_data() {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("toast");
        QTest::newRow("ok") << false << QStringLiteral("Подписка обновлена");
        QTest::newRow("failed") << true << QStringLiteral("Не получилось обновить — проверьте интернет");
    }
    void subsRefreshRow() {
        QFETCH(bool, fails);
        QFETCH(QString, toast);
        test::ControllerRig rig;
        if (fails) {
            // Makes the named engine call fail. The call is still recorded, since both rows expect
            // to find "refresh" in the list.
            rig.engine.failing.insert(QStringLiteral("refresh"));
        }
        SubsScreen screen(*rig.c);
        screen.resize(Metrics::windowWidth, Metrics::windowHeight);
        screen.show();
        test::awaitLaunchedWork();
        auto* row = screen.findChild<ListRow*>(QStringLiteral("row-refresh"));
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        // The toast is set once the refresh has ended, so it must not be taken before the launched
        // work is done.
        test::awaitLaunchedWork();
        QVERIFY(rig.engine.calls.contains(QStringLiteral("refresh")));
        QCOMPARE(rig.c->notices().takeToast(), std::optional<QString>(toast));
    }
};

} // namespace torrelin

// The moc file included below is needed because the Q_OBJECT class is declared in a source file,
// and it has to come after the class.
TORRELIN_GUI_TEST_MAIN(torrelin::PlansTest)
#include "plans.moc"
