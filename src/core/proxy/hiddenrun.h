#pragma once

#include "platform/processes.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace torrelin {

// Runs a program without a window and gives its combined output, also a partial one when it
// did not end within `bound`; absent when it could not be started.
QCoro::Task<std::optional<QString>>
runHidden(QString exe, QStringList args, std::chrono::milliseconds bound = std::chrono::milliseconds(5000));

// Full path of the executable the process runs, or absent.
std::optional<QString> processImagePath(qint64 pid, platform::Processes& processes);

} // namespace torrelin
