/*
 * Runs a program under a time bound, gathering its output piece by piece as it arrives, and asks
 * the platform layer for a process's executable path. The text collects outside the try block, so
 * a program that overruns and is killed, or an exception midway, still leaves the partial text to
 * return.
 */
#include "core/proxy/hiddenrun.h"

#include "core/base/async.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

namespace torrelin {

namespace {

using namespace std::chrono_literals;

// After a kill, a short wait lets the process go.
constexpr auto kWaitAfterKill = 1s;

} // namespace

QCoro::Task<std::optional<QString>> runHidden(QString exe, QStringList args,
                                              std::chrono::milliseconds bound) {
    QProcess process;
    QByteArray collected;
    try {
        const QDeadlineTimer deadline(bound);
        process.setProgram(exe);
        process.setArguments(args);
        process.setWorkingDirectory(QFileInfo(exe).absolutePath());
        process.setProcessChannelMode(QProcess::MergedChannels);
        Latch ended;
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &ended,
                         [&] { collected += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::finished, &ended, &Latch::open);
        process.start(QIODevice::ReadWrite);
        if (!co_await processStarted(&process, bound)) {
            co_return std::nullopt;
        }
        process.closeWriteChannel();
        // The bound covers start and run together: with 5000 ms given and 1200 ms spent starting,
        // 3800 ms remain here. The floor of 1 ms keeps the wait positive when the start used
        // everything up.
        if (!co_await ended.wait(std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())))) {
            process.kill();
            co_await ended.wait(kWaitAfterKill);
        }
        // Picks up bytes that no ready-read signal has delivered yet.
        collected += process.readAllStandardOutput();
        process.disconnect(&ended);
    } catch (...) {
        // Whatever arrived is still the answer.
    }
    co_return QString::fromUtf8(collected);
}

std::optional<QString> processImagePath(qint64 pid, platform::Processes& processes) {
    const auto path = processes.processImagePath(pid);
    if (!path) {
        return std::nullopt;
    }
    return QString::fromStdU16String(path->u16string());
}

} // namespace torrelin
