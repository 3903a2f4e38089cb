/*
 * Times the program's start as consecutive parts, printing through a debug logging category.
 * begin() arms the shared timer, and each mark() measures from the one before it until end()
 * closes the sequence.
 */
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
bool ended = false;

void line(const QString& part, qint64 nanos, qint64 at) {
    qCDebug(lcStart).noquote() << QStringLiteral("start: %1 %2 ms (at %3 ms)")
                                      .arg(part)
                                      .arg(double(nanos) / 1e6, 0, 'f', 1)
                                      .arg(double(at) / 1e6, 0, 'f', 1);
}

} // namespace

void begin() {
    clock().start();
    last = 0;
    ended = false;
}

// With marks at 12 ms and 20 ms, the second prints 8.0 ms (at 20.0 ms).
void mark(const char* part) {
    if (!clock().isValid() || ended) {
        return;
    }
    const qint64 now = clock().nsecsElapsed();
    line(QLatin1String(part), now - last, now);
    last = now;
}

void end(const char* part) {
    mark(part);
    ended = true;
}

// Ignores `ended` and leaves `last` alone, since such parts are reported after end() with a length
// the caller measured.
void after(const char* part, long long nanos) {
    if (!clock().isValid()) {
        return;
    }
    line(QLatin1String(part) + QStringLiteral(" (after the first frame)"), nanos, clock().nsecsElapsed());
}

} // namespace torrelin::startclock
