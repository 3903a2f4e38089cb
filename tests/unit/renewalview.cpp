// The renewal page's view: chips, the chosen pair and the amount, for a choice of pack and term.

#include "ui/views/renewal.h"

#include "support/testmain.h"

using namespace torrelin;

namespace {

// The shared price list. Its default term is 3 months, yet the rows with no valid choice expect 1
// month, so the view does not take its fallback from there.
Tariffs tariffs() {
    Tariffs t;
    // The first number is the id a choice refers to, the second the device count on the label.
    // Counts 1, 3 and 21 test Russian plurals, since 21 takes the singular again; 399.5 tests
    // rounding.
    t.packs = {{1, 1, 149.0, false}, {2, 3, 299.0, true}, {3, 21, 399.5, false}};
    // Months, then the discount in percent; 0 is shown as words for no discount.
    t.terms = {{1, 0}, {3, 10}, {12, 25}};
    t.defaultMonths = 3;
    return t;
}

// Flattens each chip to one string with a star in front of a selected one, so a single comparison
// covers order, texts and selection.
QStringList chips(const QList<TariffChipView>& list) {
    QStringList out;
    for (const TariffChipView& c : list) {
        out << (c.selected ? QStringLiteral("*") : QString()) + c.label + QStringLiteral(" / ") + c.detail;
    }
    return out;
}

} // namespace

class RenewalViewTest : public QObject {
    Q_OBJECT

private slots:
    void view_data() {
        QTest::addColumn<std::optional<qint64>>("pack");
        QTest::addColumn<std::optional<qint64>>("months");
        QTest::addColumn<QStringList>("packs");
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<QString>("pay");
        const QStringList termsFirst{"*1 месяц / без скидки", "3 месяца / скидка 10%",
                                     "12 месяцев / скидка 25%"};
        // 299 × 3 = 897, less 10% is 807.3, which is shown as 807.
        QTest::newRow("three devices for three months")
            << std::optional<qint64>(2) << std::optional<qint64>(3)
            << QStringList{"1 устройство / 149 ₽/мес",
                           "*3 устройства / 299 ₽/мес",
                           "21 устройство / 400 ₽/мес"}
            << QStringList{"1 месяц / без скидки", "*3 месяца / скидка 10%", "12 месяцев / скидка 25%"}
            << "Оплатить 807 ₽";
        // 399.5 × 12 = 4794, less 25% is 3595.5, shown as 3596. Starting from the rounded 400 on
        // the chip would give 3600, so rounding has to come last.
        QTest::newRow("a year of the half-rouble pack")
            << std::optional<qint64>(3) << std::optional<qint64>(12)
            << QStringList{"1 устройство / 149 ₽/мес",
                           "3 устройства / 299 ₽/мес",
                           "*21 устройство / 400 ₽/мес"}
            << QStringList{"1 месяц / без скидки", "3 месяца / скидка 10%", "*12 месяцев / скидка 25%"}
            << "Оплатить 3596 ₽";
        // With no choice the first pack and the first term are lit, and the amount is 149 × 1 with
        // no discount.
        QTest::newRow("nothing chosen takes the first of each")
            << std::optional<qint64>() << std::optional<qint64>()
            << QStringList{"*1 устройство / 149 ₽/мес",
                           "3 устройства / 299 ₽/мес",
                           "21 устройство / 400 ₽/мес"}
            << termsFirst << "Оплатить 149 ₽";
        // Pack 9 and 24 months match nothing in the list, and the result equals that of no choice
        // at all.
        QTest::newRow("a choice the tariffs no longer offer")
            << std::optional<qint64>(9) << std::optional<qint64>(24)
            << QStringList{"*1 устройство / 149 ₽/мес",
                           "3 устройства / 299 ₽/мес",
                           "21 устройство / 400 ₽/мес"}
            << termsFirst << "Оплатить 149 ₽";
    }
    void view() {
        QFETCH(std::optional<qint64>, pack);
        QFETCH(std::optional<qint64>, months);
        QFETCH(QStringList, packs);
        QFETCH(QStringList, terms);
        QFETCH(QString, pay);
        const RenewalView v = renewalView(tariffs(), pack, months);
        QCOMPARE(chips(v.packs), packs);
        QCOMPARE(chips(v.terms), terms);
        QCOMPARE(v.payLabel, pay);
    }

    void onlyOneChipLightsWhenPacksShareAnId() {
        Tariffs t = tariffs();
        // The ids are now 1, 1 and 3, so comparing each chip with the chosen id would light two.
        // The selection has to settle on the first match.
        t.packs[1].id = 1;
        const RenewalView v = renewalView(t, qint64(1), qint64(1));
        QCOMPARE(chips(v.packs).filter(QStringLiteral("*")).size(), 1);
        QVERIFY(v.packs[0].selected);
    }
};

TORRELIN_TEST_MAIN(RenewalViewTest)
#include "renewalview.moc"
