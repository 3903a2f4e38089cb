#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace torrelin {

// Account facts of a subscription, taken from its response headers.
struct SubInfo {
    QString title = QStringLiteral("Torrelin VPN");
    std::optional<QDateTime> expire;
    qint64 download = 0;
    qint64 upload = 0;
    qint64 total = 0; // 0: no traffic limit
    std::optional<QString> supportUrl;
    std::optional<QString> announce;
    std::optional<QString> plan;
    std::optional<QString> quota;
    std::optional<QString> bot;
    std::optional<QString> hint;

    bool operator==(const SubInfo&) const = default;
};

} // namespace torrelin
