#include "core/base/startclock.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

namespace torrelin::startclock {

namespace {

Q_LOGGING_CATEGORY(lcStart, "torrelin.start")

QElapsedTimer& clock() {
    static QElapsedTimer timer;
    return timer;
}

qint64 last = 0;

} // namespace

void begin() {
    clock().start();
    last = 0;
}

void mark(const char* part) {
    if (!clock().isValid()) {
        return;
    }
    const qint64 now = clock().nsecsElapsed();
    qCDebug(lcStart).noquote() << QStringLiteral("start: %1 %2 ms (at %3 ms)")
                                      .arg(QLatin1String(part))
                                      .arg(double(now - last) / 1e6, 0, 'f', 1)
                                      .arg(double(now) / 1e6, 0, 'f', 1);
    last = now;
}

void end(const char* part) {
    mark(part);
    clock().invalidate();
}

} // namespace torrelin::startclock
