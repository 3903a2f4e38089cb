// The process table, sockets and process ends of the test process, on Windows.
#include "support/async.h"
#include "support/boundport.h"
#include "support/corecontrol.h"
#include "support/fakeapi.h"
#include "support/testca.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <tlhelp32.h>
#include <windows.h>

namespace torrelin::test {

namespace {
struct Winsock {
    Winsock() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
};
void needWinsock() {
    static Winsock winsock;
}

QString imageOf(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) {
        return {};
    }
    wchar_t path[MAX_PATH * 4];
    DWORD size = MAX_PATH * 4;
    QString out;
    if (QueryFullProcessImageNameW(process, 0, path, &size)) {
        out = QDir::fromNativeSeparators(QString::fromWCharArray(path, static_cast<int>(size)));
    }
    CloseHandle(process);
    return out;
}
} // namespace

QList<qint64> childProcessesOf(const QString& exe) {
    // A path without a drive names the current one, as the process start read it.
    const QString wanted = QFileInfo(exe).absoluteFilePath();
    QList<qint64> out;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return out;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (bool more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == GetCurrentProcessId() && processRuns(entry.th32ProcessID) &&
            imageOf(entry.th32ProcessID).compare(wanted, Qt::CaseInsensitive) == 0) {
            out << entry.th32ProcessID;
        }
    }
    CloseHandle(snapshot);
    return out;
}

bool processRuns(qint64 pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) {
        return false;
    }
    DWORD code = 0;
    const bool runs = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return runs;
}

void killProcess(qint64 pid) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (process) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
}

void dropConnection(quint16 serverPort, int clientPort) {
    // Sockets are handles here, not small descriptors: the server's socket for this client is
    // found among this process's handle values, which are multiples of four.
    for (uintptr_t value = 4; value < (1u << 20); value += 4) {
        const auto socket = static_cast<SOCKET>(value);
        sockaddr_in local{};
        sockaddr_in peer{};
        int localSize = sizeof(local);
        int peerSize = sizeof(peer);
        if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            local.sin_family != AF_INET ||
            getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
            continue;
        }
        if (ntohs(local.sin_port) == serverPort && ntohs(peer.sin_port) == clientPort) {
            shutdown(socket, SD_BOTH);
            return;
        }
    }
}

BoundPort::BoundPort(quint16 port) {
    needWinsock();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return;
    }
    _socket = static_cast<qintptr>(s);
    // Windows lets a socket with address reuse bind over one without; this one forbids it.
    BOOL exclusive = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    _ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

void BoundPort::release() {
    if (_socket != -1) {
        closesocket(static_cast<SOCKET>(_socket));
        _socket = -1;
    }
}

std::chrono::milliseconds coreReadyBound() {
    // Under Wine a start of the fake core (a Qt program) alone takes over a second on a busy
    // machine.
    return std::chrono::milliseconds(5000);
}

void trustForSystemTls(const QSslCertificate& ca) {
    // Qt's Schannel backend verifies against the system's stores only, not the roots a request
    // adds. Wine's store takes the root without the confirmation Windows asks for.
    const QByteArray der = ca.toDer();
    if (!CertAddEncodedCertificateToSystemStoreW(L"ROOT", reinterpret_cast<const BYTE*>(der.constData()),
                                                 static_cast<DWORD>(der.size()))) {
        qWarning("the test CA could not be added to the trusted roots: error %lu", GetLastError());
    }
}

namespace {
// Under Wine, the Linux scheduler's account of this thread, which also tells the time it was
// ready but waiting for a processor: Wine gives the thread's Linux twin the name set here, so it
// is found among the machine's processes (Z: is the Linux root). Found once per thread; empty
// elsewhere (Windows itself, or a thread that is not its process's first).
QString wineSchedstat() {
    thread_local const QString path = [] {
        using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
        const auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
        const QDir proc(QStringLiteral("Z:/proc"));
        if (!set || !proc.exists()) {
            return QString();
        }
        // Unique among every Wine on the machine (their process and thread ids repeat); a Linux
        // thread name holds 15 characters.
        const QString name = QStringLiteral("tl-%1").arg(
            QRandomGenerator::system()->generate64() & 0xffffffffffffULL, 12, 16, QLatin1Char('0'));
        set(GetCurrentThread(), reinterpret_cast<const wchar_t*>(name.utf16()));
        for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(proc.filePath(pid + QStringLiteral("/comm")));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name.toLatin1()) {
                return proc.filePath(pid + QStringLiteral("/task/") + pid + QStringLiteral("/schedstat"));
            }
        }
        return QString();
    }();
    return path;
}

} // namespace

std::optional<ThreadTimes> threadTimes() {
    // Under Wine a waiting thread is woken by Wine's server, so while the server waits for a
    // processor the thread's wake-up waits too: that counts as waiting for one. A path under
    // /proc is opened by the server, in its own process, so /proc/thread-self is the server's.
    if (const QString path = wineSchedstat(); !path.isEmpty()) {
        const auto own = readSchedstat(path);
        const auto server = readSchedstat(QStringLiteral("Z:/proc/thread-self/schedstat"));
        if (own && server) {
            return ThreadTimes{own->running, own->queued + server->queued};
        }
    }
    // Windows tells only the time on a processor (kernel and user, in 100 ns units).
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) {
        return std::nullopt;
    }
    const auto ticks = [](const FILETIME& t) {
        return (qint64(t.dwHighDateTime) << 32) | qint64(t.dwLowDateTime);
    };
    return ThreadTimes{(ticks(kernel) + ticks(user)) * 100, 0};
}

} // namespace torrelin::test
