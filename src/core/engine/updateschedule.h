#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace torrelin {

// When the engine looks for updates, and what it keeps about them between looks: the first
// look a while after start (the one that also clears what earlier downloads left), then one
// every period; whether an install is under way; and the version whose installer did not
// start here, which is not offered again until the next start.
class UpdateSchedule {
public:
    // `look(first)` runs at each look; `first` is true only for the one after start.
    void start(std::chrono::milliseconds first, std::chrono::milliseconds period, QObject* context,
               std::function<void(bool first)> look);
    void stop() { _timer.reset(); }
    bool running() const { return _timer != nullptr; }

    // False for the version whose installer did not start.
    bool mayOffer(const QString& version) const { return _refused != version; }
    void refuse(const QString& version) { _refused = version; }
    bool refusedAny() const { return _refused.has_value(); }

    bool installing = false;

private:
    std::unique_ptr<QTimer> _timer;
    std::optional<QString> _refused;
};

} // namespace torrelin
