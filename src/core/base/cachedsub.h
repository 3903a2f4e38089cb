#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace torrelin {

// Response headers in the order they were kept; names lower-case.
using HeaderList = QList<std::pair<QString, QString>>;

// The value of the first header with this (lower-case) name.
inline std::optional<QString> headerValue(const HeaderList& headers, const QString& name) {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// The last fetched subscription as kept on disk.
struct CachedSub {
    QString raw;
    HeaderList headers;
    QDateTime fetchedAt;

    bool operator==(const CachedSub&) const = default;
};

} // namespace torrelin
