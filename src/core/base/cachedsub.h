#pragma once

#include "core/base/headers.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace torrelin {

// The last fetched subscription as kept on disk.
struct CachedSub {
    QString raw;
    HeaderList headers;
    QDateTime fetchedAt;

    bool operator==(const CachedSub&) const = default;
};

} // namespace torrelin
