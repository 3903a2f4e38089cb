#pragma once

#include "core/base/http.h"
#include "core/base/livespeed.h"
#include "core/base/models.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace torrelin {

// Cumulative bytes through the tunnel: downloaded, uploaded.
struct TrafficTotals {
    qint64 down = 0;
    qint64 up = 0;
    bool operator==(const TrafficTotals&) const = default;
};

// The tunnel's current rates, from two readings of the core's traffic counters a period
// apart. Runs only while someone looks at it; every start begins empty.
class LiveMeter : public QObject {
    Q_OBJECT
public:
    using Reader = std::function<QCoro::Task<std::optional<TrafficTotals>>()>;
    // Monotonic time since the meter was made.
    using Clock = std::function<std::chrono::microseconds()>;

    explicit LiveMeter(Reader reader, QObject* parent = nullptr);

    void run(bool on);
    bool running() const { return _timer != nullptr; }
    const std::optional<LiveSpeed>& last() const { return _last; }

    // Replaceable so tests control time and ticks.
    void setClock(Clock clock) { _clock = std::move(clock); }
    void setPeriod(std::chrono::milliseconds period) { _period = period; }

    // One reading now; the timer calls it every period. Skipped while stopped or while the
    // previous reading is still out.
    QCoro::Task<void> tick();

signals:
    // After every tick that took a reading, whatever it gave.
    void ticked();

private:
    Reader _reader;
    Clock _clock;
    std::chrono::milliseconds _period{1000};
    std::unique_ptr<QTimer> _timer;
    std::optional<LiveSpeed> _last;
    std::optional<TrafficTotals> _previous;
    std::chrono::microseconds _previousTime{0};
    bool _busy = false;
    int _misses = 0;
    quint64 _generation = 0; // bumped by every run change: a late reading of an old run is dropped
};

// Rates between two readings `elapsed` apart; absent when a counter went down (the core
// restarted) or the readings are closer than 200 ms.
std::optional<LiveSpeed> speedBetween(TrafficTotals a, TrafficTotals b, std::chrono::microseconds elapsed);

// The core's metrics document, read through its HTTP inbound on 127.0.0.1:`port`; absent on
// any failure or a status other than 200. `options` gives the client's other time-outs.
QCoro::Task<std::optional<QString>> fetchXrayVars(HttpOptions options, quint16 port, QString metricsHost);

// Sums the counters of the outbounds named in `tags`; absent when the document is not one.
std::optional<TrafficTotals> sumXrayTraffic(const QString& text, const QSet<QString>& tags);

// The outbounds whose traffic is the user's: every one but blackhole, dns and loopback
// outbounds and the hops that only carry another outbound's connection.
QSet<QString> liveTags(const Json& config);

} // namespace torrelin
