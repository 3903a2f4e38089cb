/*
 * Builds the texts and selection marks of the renewal page from the tariffs and the user's choice.
 * `initialChoice` gives the starting ids, and `renewalView` is computed afresh from whatever ids
 * are passed in, keeping no state between calls. Lookup and prices come from `Tariffs`, so the
 * chips and the pay button draw on the same data.
 */
#include "ui/views/renewal.h"

#include "ui/format.h"

#include <algorithm>

namespace torrelin {

// Both labels follow the formatters' plural rule: "21 устройство", "3 месяца".
QString devicesLabel(qint64 devices) {
    static const QString one = QStringLiteral("устройство");
    static const QString few = QStringLiteral("устройства");
    static const QString many = QStringLiteral("устройств");
    return QString::number(devices) + u' ' + pluralForm(devices, one, few, many);
}

QString termLabel(qint64 months) {
    static const QString one = QStringLiteral("месяц");
    static const QString few = QStringLiteral("месяца");
    static const QString many = QStringLiteral("месяцев");
    return QString::number(months) + u' ' + pluralForm(months, one, few, many);
}

QString discountLabel(qint64 discountPct) {
    // Zero and negative percentages both read as no discount.
    return discountPct < 1 ? QStringLiteral("без скидки")
                           : QStringLiteral("скидка ") + QString::number(discountPct) + u'%';
}

TariffChoice initialChoice(const Tariffs& tariffs) {
    TariffChoice choice;
    // Set before the early return below, so the default term applies whichever way the pack is
    // found.
    choice.months = tariffs.defaultMonths;
    if (tariffs.defaultPack) {
        choice.packId = tariffs.defaultPack;
        return choice;
    }
    const auto recommended = std::find_if(tariffs.packs.begin(), tariffs.packs.end(),
                                          [](const TariffPack& p) { return p.recommended; });
    // With no packs at all, `packId` stays empty.
    if (recommended != tariffs.packs.end()) {
        choice.packId = recommended->id;
    } else if (!tariffs.packs.isEmpty()) {
        choice.packId = tariffs.packs.first().id;
    }
    return choice;
}

QString roublesText(qint64 amount) {
    return QString::number(amount) + QStringLiteral(" ₽");
}

RenewalView renewalView(const Tariffs& tariffs, std::optional<qint64> packId, std::optional<qint64> months) {
    RenewalView view;
    // Keep these as references: the loops below compare addresses with the elements of `tariffs`,
    // and a copy would match none, leaving no chip selected.
    const TariffPack& pack = tariffs.pack(packId);
    const TariffTerm& term = tariffs.term(months);
    for (const TariffPack& p : tariffs.packs) {
        // Only the one chosen chip lights up, even when two packs share an id.
        view.packs << TariffChipView{
            devicesLabel(p.devices),
            QString::number(Tariffs::monthly(p.priceMonth)) + QStringLiteral(" ₽/мес"), &p == &pack};
    }
    for (const TariffTerm& t : tariffs.terms) {
        view.terms << TariffChipView{termLabel(t.months), discountLabel(t.discountPct), &t == &term};
    }
    view.amount = Tariffs::price(pack, term);
    // Made from the same amount as the view's field, so the two can't differ.
    view.payLabel = QStringLiteral("Оплатить ") + roublesText(view.amount);
    return view;
}

} // namespace torrelin
