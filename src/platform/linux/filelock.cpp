/*
 * Takes an exclusive flock on a file without waiting and ties it to an object whose destructor
 * closes the descriptor, which releases the lock.
 */
#include "platform/filelock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace torrelin::platform {

namespace {

class FlockLock : public FileLock {
public:
    explicit FlockLock(int fd) : _fd(fd) {}
    ~FlockLock() override { ::close(_fd); }

private:
    int _fd;
};

OsError errnoError(OsStep step, const char* function, int code) {
    return OsError{step, function, static_cast<std::uint32_t>(code), std::strerror(code)};
}

} // namespace

OsResult<LockAttempt> lockFileExclusive(const std::filesystem::path& path) {
    // Close-on-exec keeps a started program from inheriting the descriptor, which would hold the
    // lock after this process ended.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errnoError(OsStep::open, "open", errno);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close() may overwrite errno.
        const int code = errno;
        ::close(fd);
        // A lock held elsewhere is a normal answer, not an OsError.
        if (code == EWOULDBLOCK) {
            LockAttempt attempt;
            attempt.heldElsewhere = true;
            return attempt;
        }
        return errnoError(OsStep::call, "flock", code);
    }
    LockAttempt attempt;
    attempt.lock = std::make_unique<FlockLock>(fd);
    return attempt;
}

} // namespace torrelin::platform
