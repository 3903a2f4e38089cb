#pragma once

#include "platform/oserror.h"

#include <filesystem>
#include <memory>

namespace torrelin::platform {

// An exclusive lock on an open file. It is held until the object is destroyed, and the
// operating system drops it when the process ends, however it ends.
class FileLock {
public:
    virtual ~FileLock() = default;
};

struct LockAttempt {
    std::unique_ptr<FileLock> lock; // set: the lock is ours
    bool heldElsewhere = false;     // another process holds it
};

// Opens (creating) `path` for appending and tries an exclusive lock without waiting.
// Windows: CreateFileW + LockFileEx(LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY).
// Linux: open + flock(LOCK_EX | LOCK_NB). Any other failure comes back as an OsError.
OsResult<LockAttempt> lockFileExclusive(const std::filesystem::path& path);

} // namespace torrelin::platform
