#pragma once

#include "core/service/appapi.h"

#include <QList>
#include <QString>

#include <optional>

namespace torrelin {

// What the renewal page shows for a choice of pack and term: the chips, which of them is
// chosen, and the amount. The page lays it out; the arithmetic is the tariffs' own.

// Both labels follow the formatters' plural rule: "21 устройство", "3 месяца".
QString devicesLabel(qint64 devices);
QString termLabel(qint64 months);
QString discountLabel(qint64 discountPct);
// "1791 ₽"
QString roublesText(qint64 amount);

// The first choice when the tariffs arrive: the default pack, else the first recommended,
// else the first; and the default term.
struct TariffChoice {
    std::optional<qint64> packId;
    qint64 months = 1;
};
TariffChoice initialChoice(const Tariffs& tariffs);

struct TariffChipView {
    QString label;
    QString detail; // the monthly price of a pack, the discount of a term
    bool selected = false;
};

struct RenewalView {
    QList<TariffChipView> packs; // in the tariffs' order
    QList<TariffChipView> terms;
    qint64 amount = 0;
    QString payLabel; // "Оплатить 402 ₽"
};

// The tariffs must hold a pack and a term; a choice that names none picks the first.
RenewalView renewalView(const Tariffs& tariffs, std::optional<qint64> packId, std::optional<qint64> months);

} // namespace torrelin
