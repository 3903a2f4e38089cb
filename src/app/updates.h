#pragma once

#include "core/base/models.h"

#include <QCoroTask>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace torrelin {

class AppController;

// What the silent update looks at on each tick.
struct QuietUpdateMoment {
    bool mandatory = false;
    std::optional<std::chrono::milliseconds> idle; // unknown when the system cannot tell
    bool hidden = false;                           // the window is not on screen
    bool connected = false;
};
// Installs by itself when it must, when the user is away, or when the hidden window guards no
// connection.
bool installsQuietly(const QuietUpdateMoment& moment, std::chrono::milliseconds idleBeforeUpdate);

// Update checks and installs the screens ask for, and the silent update while nobody is at
// the keyboard.
class Updates {
public:
    explicit Updates(AppController& controller);

    void startTimer() { _timer.start(); }
    QCoro::Task<std::optional<UpdateInfo>> check();
    // The text to show when it did not install; on success the program exits.
    QCoro::Task<std::optional<QString>> install();
    bool checking() const { return _checking; }
    bool installing() const { return _installing; }
    QCoro::Task<void> autoTick();
    // Whether the program was just updated silently while hidden; asked once after start.
    bool takeQuiet();

private:
    AppController& _c;
    QTimer _timer;
    bool _checking = false;
    bool _installing = false;
};

} // namespace torrelin
