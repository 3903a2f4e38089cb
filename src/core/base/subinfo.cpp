/*
 * Answers time and traffic questions from the account facts, with the current time passed in.
 */
#include "core/base/subinfo.h"

#include <algorithm>
#include <cmath>

namespace torrelin {

int SubInfo::daysLeft(const QDateTime& now) const {
    if (!expire) {
        return 0;
    }
    constexpr double msPerDay = 24.0 * 60 * 60 * 1000;
    // 25 hours left gives 1.04, so 2 days; clamping before the cast keeps far-off dates within
    // int.
    const double days = std::ceil(double(now.msecsTo(*expire)) / msPerDay);
    return int(std::clamp(days, 0.0, 99999.0));
}

// Unlimited plans also give 0, so check `total` first.
qint64 SubInfo::leftBytes() const {
    if (total < 1) {
        return 0;
    }
    // Subtract in a form that cannot overflow for hostile header values.
    if (download <= 0) {
        return total;
    }
    return download >= total ? 0 : total - download;
}

bool SubInfo::isFree() const {
    return quota == QLatin1String("free") || plan == QLatin1String("free");
}

bool SubInfo::isExpired(const QDateTime& now) const {
    return expire && *expire < now;
}

} // namespace torrelin
