// The process table, sockets and signals of the test process, on Linux.
#include "support/async.h"
#include "support/boundport.h"
#include "support/corecontrol.h"
#include "support/fakeapi.h"
#include "support/testca.h"

#include <QCoreApplication>
#include <QDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace torrelin::test {

namespace {
qint64 parentOf(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state ppid ...": the name may hold spaces, so read after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    qint64 ppid = -1;
    rest >> state >> ppid;
    return ppid;
}
} // namespace

QList<qint64> childProcessesOf(const QString& exe) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path wanted = fs::weakly_canonical(exe.toStdString(), ec);
    QList<qint64> out;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code linkError;
        if (fs::read_symlink(entry.path() / "exe", linkError) == wanted && !linkError &&
            parentOf(name) == QCoreApplication::applicationPid()) {
            out << std::stoll(name);
        }
    }
    return out;
}

bool processRuns(qint64 pid) {
    // A zombie still has its entry but no executable link.
    std::error_code ec;
    const auto image = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return !ec && !image.empty();
}

void killProcess(qint64 pid) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void dropConnection(quint16 serverPort, int clientPort) {
    // The server's socket for this client is the one whose own port is the server's and whose
    // peer port is the client's; it lives in this process, among our descriptors.
    const auto entries = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const auto& entry : entries) {
        bool ok = false;
        const int fd = entry.toInt(&ok);
        if (!ok) {
            continue;
        }
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localSize = sizeof(local);
        socklen_t peerSize = sizeof(peer);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            local.sin_family != AF_INET ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
            continue;
        }
        if (ntohs(local.sin_port) == serverPort && ntohs(peer.sin_port) == clientPort) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

BoundPort::BoundPort(quint16 port) {
    _socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    _ok = _socket >= 0 && ::bind(static_cast<int>(_socket), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

void BoundPort::release() {
    if (_socket >= 0) {
        ::close(static_cast<int>(_socket));
        _socket = -1;
    }
}

std::chrono::milliseconds coreReadyBound() {
    return std::chrono::milliseconds(1500);
}

void trustForSystemTls(const QSslCertificate&) {
    // OpenSSL verifies against the roots each client adds.
}

std::optional<ThreadTimes> threadTimes() {
    return readSchedstat(QStringLiteral("/proc/thread-self/schedstat"));
}

} // namespace torrelin::test
