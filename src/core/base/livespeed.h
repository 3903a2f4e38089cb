#pragma once

#include <QString>

namespace torrelin {

// One sample of the tunnel's traffic rates, in Mbit/s.
struct LiveSpeed {
    double down = 0;
    double up = 0;

    QString text() const {
        return QStringLiteral("↓") + QString::number(down, 'f', 2) + QStringLiteral(" ↑") +
               QString::number(up, 'f', 2);
    }
    bool operator==(const LiveSpeed&) const = default;
};

} // namespace torrelin
