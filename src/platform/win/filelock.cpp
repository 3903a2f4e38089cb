/*
 * Takes an exclusive lock on a whole file without waiting, creating the file if it is absent. The
 * returned object owns the open handle and keeps the lock until it is destroyed. A lock held by
 * someone else is reported as an ordinary answer, not as an error.
 */
#include "platform/filelock.h"
#include "platform/win/winutil.h"

namespace torrelin::platform {

namespace {

class WinFileLock : public FileLock {
public:
    explicit WinFileLock(HANDLE file) : _file(file) {}
    ~WinFileLock() override {
        OVERLAPPED at{};
        UnlockFileEx(_file, 0, MAXDWORD, MAXDWORD, &at);
        CloseHandle(_file);
    }

private:
    HANDLE _file;
};

} // namespace

OsResult<LockAttempt> lockFileExclusive(const std::filesystem::path& path) {
    // Sharing is wide open so that a second process can still open the file and learn of the
    // conflict from LockFileEx.
    const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return win_os::errorOf(OsStep::open, "CreateFileW", GetLastError());
    }
    OVERLAPPED at{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) {
        // Saved first, because CloseHandle may change the thread's last error.
        const DWORD code = GetLastError();
        CloseHandle(file);
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION) {
            LockAttempt attempt;
            attempt.heldElsewhere = true;
            return attempt;
        }
        return win_os::errorOf(OsStep::call, "LockFileEx", code);
    }
    LockAttempt attempt;
    attempt.lock = std::make_unique<WinFileLock>(file);
    return attempt;
}

} // namespace torrelin::platform
