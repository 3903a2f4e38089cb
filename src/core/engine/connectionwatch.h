#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace torrelin {

// The periodic checks of one live connection: a timer per check, whether a round of it is
// running, and the watchdog's sense of time passing. What a round does is the engine's; this
// decides when one may run, so a check never overlaps itself and they all end together.
class ConnectionWatch {
public:
    enum class Check { watchdog, bypass, country };

    // Runs `round` every `period` from now on, in place of the check's earlier timer.
    void start(Check check, std::chrono::milliseconds period, QObject* context, std::function<void()> round);
    void stop(Check check);
    // Stops every check and forgets what the checks had counted: the connection ended or moved.
    void stopAll();
    bool running(Check check) const { return _timers[index(check)] != nullptr; }
    bool anyRunning() const {
        return std::any_of(_timers.begin(), _timers.end(),
                           [](const auto& timer) { return timer != nullptr; });
    }

    // A round of one check; while it is held the check is busy. `done` runs when it ends.
    class Round {
    public:
        Round(bool* busy, std::function<void()> done) : _busy(busy), _done(std::move(done)) { *_busy = true; }
        Round(Round&& other) noexcept
            : _busy(std::exchange(other._busy, nullptr)), _done(std::move(other._done)) {}
        Round(const Round&) = delete;
        Round& operator=(const Round&) = delete;
        Round& operator=(Round&&) = delete;
        ~Round();

    private:
        bool* _busy;
        std::function<void()> _done;
    };
    // Empty while a round of `check` is still running.
    std::optional<Round> begin(Check check, std::function<void()> done = {});
    bool busy(Check check) const { return _busy[index(check)]; }

    // The watchdog's tick at `now`: the time since the previous tick (or the start), and whether
    // that gap is long enough to mean the computer slept meanwhile.
    struct Tick {
        qint64 gapMs = 0;
        bool slept = false;
    };
    void markStart(const QDateTime& now) { _lastTick = now; }
    Tick tick(const QDateTime& now, std::chrono::milliseconds sleepGap);

    // What the checks count between rounds.
    int bypassStreak = 0;         // rounds in a row that found Europe answering again
    bool europeFailed = false;    // in bypass because every Europe route failed
    bool countryFallback = false; // connected outside the chosen country
    std::optional<QDateTime> lastMeasureAt;
    int measuringEpoch = -1;

private:
    static constexpr std::size_t index(Check check) { return static_cast<std::size_t>(check); }
    std::array<std::unique_ptr<QTimer>, 3> _timers;
    std::array<bool, 3> _busy{};
    std::optional<QDateTime> _lastTick;
};

} // namespace torrelin
