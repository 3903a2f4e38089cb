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

    // Whole days until expiry, any part of a day counting as one; 0 without expiry or after it.
    int daysLeft(const QDateTime& now = QDateTime::currentDateTime()) const;
    // Traffic left of a limited plan; upload does not count against it.
    qint64 leftBytes() const;
    bool isFree() const;
    bool isExpired(const QDateTime& now = QDateTime::currentDateTime()) const;

    bool operator==(const SubInfo&) const = default;
};

} // namespace torrelin
