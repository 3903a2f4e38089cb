#pragma once

#include <QString>

namespace torrelin {

// A valid update manifest newer than the running build.
struct UpdateInfo {
    QString version;
    QString url;
    QString sha256; // 64 lower-case hex digits
    qint64 size = 0;
    QString notes;
    bool mandatory = false;

    bool operator==(const UpdateInfo&) const = default;
};

} // namespace torrelin
