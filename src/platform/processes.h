#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace torrelin::platform {

// Other processes of this machine.
class Processes {
public:
    virtual ~Processes() = default;

    // Full path of the executable a process runs; absent for pid 0 or less, a process that
    // does not exist or cannot be queried. Windows: OpenProcess with
    // PROCESS_QUERY_LIMITED_INFORMATION and QueryFullProcessImageNameW. Linux: /proc/<pid>/exe.
    virtual std::optional<std::filesystem::path> processImagePath(std::int64_t pid) = 0;

    // Asks a process to end (`force`: at once). Windows has no polite request for a windowless
    // process, so both end it with TerminateProcess; Linux sends SIGTERM or SIGKILL.
    virtual bool endProcess(std::int64_t pid, bool force) = 0;

    // Whether a process can be asked to end and be given time to do so. Linux: yes (SIGTERM).
    // Windows: no, a windowless console program ignores the close message, so callers end it
    // at once instead of waiting out a grace period.
    virtual bool canAskToEnd() const = 0;
};

} // namespace torrelin::platform
