/*
 * Keeps a timer and a busy flag for each check. `start` and `stop` replace or drop the timer,
 * `begin` hands out a Round that holds the flag until it is destroyed, and `tick` compares each
 * watchdog tick with the one before.
 */
#include "core/engine/connectionwatch.h"

namespace torrelin {

void ConnectionWatch::start(Check check, std::chrono::milliseconds period, QObject* context,
                            std::function<void()> round) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(period);
    QObject::connect(timer.get(), &QTimer::timeout, context, std::move(round));
    timer->start();
    _timers[index(check)] = std::move(timer);
}

void ConnectionWatch::stop(Check check) {
    _timers[index(check)].reset();
}

void ConnectionWatch::stopAll() {
    for (auto& timer : _timers) {
        timer.reset();
    }
    bypassStreak = 0;
}

ConnectionWatch::Round::~Round() {
    // Null after a move, so only the Round that was moved to frees the check.
    if (_busy) {
        *_busy = false;
        // Runs after the flag is cleared, so `done` may itself begin a new round.
        if (_done) {
            _done();
        }
    }
}

std::optional<ConnectionWatch::Round> ConnectionWatch::begin(Check check, std::function<void()> done) {
    if (_busy[index(check)]) {
        return std::nullopt;
    }
    return std::optional<Round>(std::in_place, &_busy[index(check)], std::move(done));
}

ConnectionWatch::Tick ConnectionWatch::tick(const QDateTime& now, std::chrono::milliseconds sleepGap) {
    Tick tick;
    // With no earlier tick or start mark, the gap stays 0 and `slept` stays false.
    if (_lastTick) {
        tick.gapMs = _lastTick->msecsTo(now);
        tick.slept = tick.gapMs > sleepGap.count();
    }
    _lastTick = now;
    return tick;
}

} // namespace torrelin
