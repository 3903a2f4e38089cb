#include "stilltime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace torrelin {

namespace {

constexpr qint64 kFrameMs = 16;

} // namespace

StillTime& StillTime::get() {
    static StillTime* time = [] {
        auto* made = new StillTime;
        made->install();
        // Running from the start and never stopped (see `stop`): animation time is then this
        // driver's time alone, never the wall clock Qt falls back on between animations.
        made->start();
        return made;
    }();
    return *time;
}

// A local moment, so the times the screens print read the same in any time zone.
StillTime::StillTime() : _start(QDate(2026, 3, 17), QTime(14, 30)) {}

void StillTime::pass(std::chrono::milliseconds span, bool realWait) {
    // With the wall clock let run, frame k ends when k + 1 frames of it have passed, however
    // long the drawing took: a demo timer then lands in the same frame on every run, give or
    // take one, while the time the screens read moves by whole frames only.
    QElapsedTimer wall;
    wall.start();
    const qint64 begin = _ms;
    qint64 left = span.count();
    do {
        const qint64 step = std::min(left, kFrameMs);
        if (realWait) {
            const qint64 wait = _ms + step - begin - wall.elapsed();
            if (wait > 0) {
                QEventLoop loop;
                QTimer::singleShot(std::chrono::milliseconds(wait), &loop, &QEventLoop::quit);
                loop.exec();
            }
        }
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
        _ms += step;
        left -= step;
        advance();
    } while (left > 0);
    QCoreApplication::processEvents();
}

} // namespace torrelin
