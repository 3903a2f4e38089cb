#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace torrelin {

// HTTP headers in the order they were received or kept; names lower-case.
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

} // namespace torrelin
