/*
 * Turns cumulative traffic counters into current speeds. While the meter runs, a timer starts
 * ticks; a tick awaits the reader, compares the result with the previous reading and keeps the
 * rate for display. Stopping or restarting changes the generation, which is how a tick that was
 * waiting meanwhile knows to discard its result. The free functions supply the pieces of a reader:
 * which outbounds count, the core's metrics text, and the sum of its counters.
 */
#include "core/proxy/livemeter.h"

#include "core/base/async.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QUrl>

namespace torrelin {

namespace {

using namespace std::chrono_literals;

// Over a very short gap a small counter step would show as a huge rate.
constexpr auto kMinElapsed = 200ms;
constexpr auto kFetchBound = 2s;
// Two empty readings in a row leave the last speed on show; the third clears it.
constexpr int kMissesKept = 2;

// Integers are taken as they are, since a double loses exactness above 2^53. The value must
// already be known to be a number.
qint64 counterValue(const Json& value) {
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    return static_cast<qint64>(value.get<double>());
}

} // namespace

LiveMeter::LiveMeter(Reader reader, QObject* parent) : QObject(parent), _reader(std::move(reader)) {
    auto watch = std::make_shared<QElapsedTimer>();
    watch->start();
    // The timer is shared because std::function copies its callable; every copy then counts from
    // the same start.
    _clock = [watch] { return std::chrono::microseconds(watch->nsecsElapsed() / 1000); };
}

void LiveMeter::run(bool on) {
    if (on == running()) {
        return;
    }
    _timer.reset();
    _previous.reset();
    _last.reset();
    _misses = 0;
    // _busy is deliberately not reset with the rest: a read of the old run may still be out, and
    // ticks of the new run are skipped until it returns, so two reads never overlap.
    ++_generation;
    if (on) {
        _timer = std::make_unique<QTimer>();
        _timer->setInterval(_period);
        connect(_timer.get(), &QTimer::timeout, this,
                [this] { launch(tick(), QStringLiteral("live meter")); });
        _timer->start();
        launch(tick(), QStringLiteral("live meter"));
    }
}

QCoro::Task<void> LiveMeter::tick() {
    if (_busy || !running()) {
        co_return;
    }
    _busy = true;
    const quint64 generation = _generation;
    // The meter may be deleted while the reader is awaited; no member may be touched after that
    // until this pointer has been checked.
    QPointer<LiveMeter> self(this);
    std::optional<TrafficTotals> reading;
    bool failed = false;
    try {
        reading = co_await _reader();
    } catch (...) {
        failed = true;
    }
    if (!self) {
        co_return;
    }
    _busy = false;
    if (!running() || generation != _generation) {
        co_return; // stopped meanwhile: this reading belongs to no run
    }
    if (failed) {
        // Without a baseline the next good reading only becomes the new one, and a speed follows
        // from the reading after it. A thrown error does not count as a miss.
        _previous.reset();
    } else if (!reading) {
        _previous.reset();
        if (++_misses > kMissesKept) {
            _last.reset();
        }
    } else {
        _misses = 0;
        const auto now = _clock();
        // The new reading becomes the baseline even when no speed comes of it, as after a counter
        // reset; the last speed then stays.
        const auto prev = std::exchange(_previous, reading);
        const auto elapsed = now - _previousTime;
        _previousTime = now;
        if (prev) {
            if (auto sample = speedBetween(*prev, *reading, elapsed)) {
                _last = sample;
            }
        }
    }
    emit ticked();
}

std::optional<LiveSpeed> speedBetween(TrafficTotals a, TrafficTotals b, std::chrono::microseconds elapsed) {
    if (b.down < a.down || b.up < a.up || elapsed < kMinElapsed) {
        return std::nullopt;
    }
    // Bytes become megabits per second: 2,500,000 bytes more over 2 s give 2,500,000 * 8 / 2 / 1e6
    // = 10.
    const double seconds = static_cast<double>(elapsed.count()) / 1e6;
    return LiveSpeed{static_cast<double>(b.down - a.down) * 8 / seconds / 1e6,
                     static_cast<double>(b.up - a.up) * 8 / seconds / 1e6};
}

QCoro::Task<std::optional<QString>> fetchXrayVars(HttpOptions options, quint16 port, QString metricsHost) {
    options.proxyPort = port;
    options.totalTimeout = kFetchBound;
    try {
        HttpClient client(options);
        const HttpResponse response = co_await client.get(
            QUrl(QStringLiteral("http://") + metricsHost + QStringLiteral("/debug/vars")));
        if (response.status != 200) {
            co_return std::nullopt;
        }
        co_return QString::fromUtf8(response.body);
    } catch (...) {
        co_return std::nullopt;
    }
}

std::optional<TrafficTotals> sumXrayTraffic(const QString& text, const QSet<QString>& tags) {
    const Json doc = Json::parse(text.toStdString(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return std::nullopt;
    }
    const auto stats = doc.find("stats");
    if (stats == doc.end() || !stats->is_object()) {
        return std::nullopt;
    }
    const auto outbound = stats->find("outbound");
    if (outbound == stats->end() || !outbound->is_object()) {
        return std::nullopt;
    }
    TrafficTotals sum;
    for (auto it = outbound->begin(); it != outbound->end(); ++it) {
        // A missing or non-numeric counter adds nothing, so a valid document without a matching
        // tag gives zeros, not an absent result.
        if (!tags.contains(QString::fromStdString(it.key())) || !it.value().is_object()) {
            continue;
        }
        const Json& counters = it.value();
        if (auto d = counters.find("downlink"); d != counters.end() && d->is_number()) {
            sum.down += counterValue(*d);
        }
        if (auto u = counters.find("uplink"); u != counters.end() && u->is_number()) {
            sum.up += counterValue(*u);
        }
    }
    return sum;
}

QSet<QString> liveTags(const Json& config) {
    QSet<QString> tags;
    if (!config.is_object()) {
        return tags;
    }
    const auto outbounds = config.find("outbounds");
    if (outbounds == config.end() || !outbounds->is_array()) {
        return tags;
    }
    auto textAt = [](const Json& object, std::initializer_list<const char*> path) -> std::optional<QString> {
        const Json* at = &object;
        for (const char* key : path) {
            if (!at->is_object() || !at->contains(key)) {
                return std::nullopt;
            }
            at = &(*at)[key];
        }
        return at->is_string() ? std::optional(QString::fromStdString(at->get<std::string>())) : std::nullopt;
    };
    // Hops are collected in a pass of their own because a hop may be listed before the outbound
    // that uses it. With "proxy" dialling through "fragment", only "proxy" is kept; counting both
    // would count the same bytes twice.
    QSet<QString> hops;
    for (const Json& o : *outbounds) {
        for (const auto& hop :
             {textAt(o, {"streamSettings", "sockopt", "dialerProxy"}), textAt(o, {"proxySettings", "tag"})}) {
            if (hop) {
                hops.insert(*hop);
            }
        }
    }
    for (const Json& o : *outbounds) {
        const auto tag = textAt(o, {"tag"});
        const QString protocol = textAt(o, {"protocol"}).value_or(QString()).toLower();
        if (!tag || hops.contains(*tag) || protocol == QLatin1String("blackhole") ||
            protocol == QLatin1String("dns") || protocol == QLatin1String("loopback")) {
            continue;
        }
        tags.insert(*tag);
    }
    return tags;
}

} // namespace torrelin
