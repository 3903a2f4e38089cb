#pragma once

#include <QAnimationDriver>
#include <QDateTime>

#include <chrono>

namespace torrelin {

// The tool's own time: a clock that stands at one moment until the tool moves it on, and the
// animation driver on that same time, so a picture never catches the wall clock or a frame
// half-way through a fade, and two runs draw the same pixels.
class StillTime : public QAnimationDriver {
public:
    // Installed for the whole run by the first call.
    static StillTime& get();

    // The screens' and the demo engine's clock.
    QDateTime now() const { return _start.addMSecs(_ms); }
    qint64 elapsed() const override { return _ms; }

    // Moves time on by `span` in frames, running queued work at each. `realWait` also lets
    // that much wall time pass, for the demo engine's own timers.
    void pass(std::chrono::milliseconds span, bool realWait = false);

protected:
    void stop() override {}

private:
    StillTime();

    QDateTime _start;
    qint64 _ms = 0;
};

} // namespace torrelin
