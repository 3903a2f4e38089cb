/*
 * Checks tariff sums, label wording and the preselected pack and term through Qt Test tables. A
 * slot ending in _data fills the rows, and Qt Test then runs the slot of the same name once per
 * row, where QFETCH reads the columns by name and type. Prices and choices are computed in the
 * test bodies from objects built afresh for the row, so rows share no state.
 */
#include "ui/screens/plans.h"

#include "support/testmain.h"

#include <cmath>

namespace torrelin {

class PricesTest : public QObject {
    Q_OBJECT

private slots:
    // The sum is priceMonth * months * (100 - discount) / 100, brought to whole roubles. For
    // example 149 * 3 * 0.9 = 402.3 gives 402.
    void price_data() {
        QTest::addColumn<double>("priceMonth");
        QTest::addColumn<qint64>("months");
        QTest::addColumn<qint64>("discount");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("one month, no discount") << 149.0 << qint64(1) << qint64(0) << qint64(149);
        QTest::newRow("402.3 rounds down") << 149.0 << qint64(3) << qint64(10) << qint64(402);
        QTest::newRow("half a rouble rounds up") << 149.5 << qint64(1) << qint64(0) << qint64(150);
        // Rounding must happen once, on the total: 333.5 * 3 = 1000.5 gives 1001, while rounding
        // the month first would give 334 * 3 = 1002.
        QTest::newRow("half from an odd number of months") << 333.5 << qint64(3) << qint64(0) << qint64(1001);
        QTest::newRow("12 months at 25 %") << 199.0 << qint64(12) << qint64(25) << qint64(1791);
        QTest::newRow("x.5 after discount") << 99.0 << qint64(1) << qint64(50) << qint64(50);
        QTest::newRow("just under half") << 100.49 << qint64(1) << qint64(0) << qint64(100);
        QTest::newRow("free pack") << 0.0 << qint64(6) << qint64(20) << qint64(0);
        // Without the clamp to 100 the sum would be 149 * -0.5 = -74.5.
        QTest::newRow("discount above 100 is clamped") << 149.0 << qint64(1) << qint64(150) << qint64(0);
        // Taken literally, -10 would raise 298 to 327.8.
        QTest::newRow("negative discount is none") << 149.0 << qint64(2) << qint64(-10) << qint64(298);
        QTest::newRow("negative price is nothing") << -50.0 << qint64(1) << qint64(0) << qint64(0);
        // Converting NaN to an integer is undefined in C++, so it has to be caught before the
        // rounding.
        QTest::newRow("no number is nothing") << std::nan("") << qint64(1) << qint64(0) << qint64(0);
    }

    void price() {
        QFETCH(double, priceMonth);
        QFETCH(qint64, months);
        QFETCH(qint64, discount);
        QFETCH(qint64, expected);
        TariffPack pack;
        pack.priceMonth = priceMonth;
        TariffTerm term;
        term.months = months;
        term.discountPct = discount;
        QCOMPARE(Tariffs::price(pack, term), expected);
    }

    void monthly_data() {
        QTest::addColumn<double>("priceMonth");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("149.5") << 149.5 << qint64(150);
        QTest::newRow("149.49") << 149.49 << qint64(149);
        QTest::newRow("whole") << 299.0 << qint64(299);
        // Halves go up, not to the nearest even number, which would give 2.
        QTest::newRow("2.5") << 2.5 << qint64(3);
    }

    void monthly() {
        QFETCH(double, priceMonth);
        QFETCH(qint64, expected);
        QCOMPARE(Tariffs::monthly(priceMonth), expected);
    }

    // The label functions run while the table is built, so labels() only compares two finished
    // strings.
    void labels_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("1 device") << devicesLabel(1) << QStringLiteral("1 устройство");
        QTest::newRow("3 devices") << devicesLabel(3) << QStringLiteral("3 устройства");
        QTest::newRow("5 devices") << devicesLabel(5) << QStringLiteral("5 устройств");
        // Russian plural forms follow the last digits: 21 takes the same form as 1, while 0 takes
        // the form of 5.
        QTest::newRow("21 devices") << devicesLabel(21) << QStringLiteral("21 устройство");
        QTest::newRow("0 devices") << devicesLabel(0) << QStringLiteral("0 устройств");
        QTest::newRow("1 month") << termLabel(1) << QStringLiteral("1 месяц");
        QTest::newRow("3 months") << termLabel(3) << QStringLiteral("3 месяца");
        QTest::newRow("12 months") << termLabel(12) << QStringLiteral("12 месяцев");
        QTest::newRow("no discount") << discountLabel(0) << QStringLiteral("без скидки");
        QTest::newRow("negative discount") << discountLabel(-5) << QStringLiteral("без скидки");
        QTest::newRow("discount") << discountLabel(15) << QStringLiteral("скидка 15%");
    }

    void labels() {
        QFETCH(QString, shown);
        QFETCH(QString, expected);
        QCOMPARE(shown, expected);
    }

    void initialChoice_data() {
        QTest::addColumn<std::optional<qint64>>("defaultPack");
        QTest::addColumn<bool>("secondRecommended");
        QTest::addColumn<qint64>("chosenId");
        // Pack 30 is neither first nor recommended, so only the server default can select it.
        QTest::newRow("server default") << std::optional<qint64>(30) << true << qint64(30);
        QTest::newRow("recommended") << std::optional<qint64>() << true << qint64(20);
        QTest::newRow("first") << std::optional<qint64>() << false << qint64(10);
        // A default naming no pack is kept as the choice, but the first pack is shown and paid.
        QTest::newRow("unknown default") << std::optional<qint64>(99) << true << qint64(10);
    }

    void initialChoice() {
        QFETCH(std::optional<qint64>, defaultPack);
        QFETCH(bool, secondRecommended);
        QFETCH(qint64, chosenId);
        Tariffs t;
        t.packs = {{10, 1, 99, false}, {20, 3, 199, secondRecommended}, {30, 5, 299, false}};
        t.terms = {{1, 0}, {6, 15}};
        t.defaultPack = defaultPack;
        // Six months is the second term, so a silent fallback to the first one would show up as 1.
        t.defaultMonths = 6;
        // The namespace is needed because the slot of the same name hides the free function.
        const TariffChoice choice = torrelin::initialChoice(t);
        QCOMPARE(choice.months, qint64(6));
        // The id is compared after the lookup by pack(), which turns the unknown 99 into the first
        // pack, 10.
        QCOMPARE(t.pack(choice.packId).id, chosenId);
        QCOMPARE(t.term(choice.months).months, qint64(6));
        // Months the server does not offer fall back to the first term.
        QCOMPARE(t.term(qint64(24)).months, qint64(1));
    }
};

} // namespace torrelin

// The slots are found through the meta-object, whose code for a class declared in a source file
// comes from the .moc include below.
TORRELIN_TEST_MAIN(torrelin::PricesTest)
#include "prices.moc"
