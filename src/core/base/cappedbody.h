#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

namespace torrelin {

// An answer body streamed into memory up to a cap: a huge answer never sits in memory whole.
// The reader stops the exchange at the first chunk that would pass the cap.
struct CappedBody {
    QByteArray data;
    bool oversize = false;
};

inline std::function<bool(const QByteArray&)> cappedReader(const std::shared_ptr<CappedBody>& body,
                                                           qint64 cap) {
    return [body, cap](const QByteArray& chunk) {
        if (body->data.size() + chunk.size() > cap) {
            body->oversize = true;
            return false;
        }
        body->data.append(chunk);
        return true;
    };
}

} // namespace torrelin
