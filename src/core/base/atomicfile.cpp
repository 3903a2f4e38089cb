#include "core/base/atomicfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace torrelin {

namespace {

constexpr int kRenameAttempts = 3;
constexpr auto kRenameRetryDelay = std::chrono::milliseconds(40);

// QSaveFile syncs the data to the disk before it puts the file in place.
bool writeSynced(const QString& path, const QByteArray& bytes, QString& error) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        error = f.errorString();
        f.cancelWriting();
        return false;
    }
    // Before the rename, so the file never sits under its real name readable by others.
    restrictFileToOwner(path);
    return true;
}

// The last resort when the rename keeps failing: the target itself is rewritten.
bool writeInPlace(const QString& path, const QByteArray& bytes, QString& error) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush()) {
        error = f.errorString();
        return false;
    }
    restrictFileToOwner(path);
    return true;
}

} // namespace

std::filesystem::path fsPath(const QString& p) {
    return std::filesystem::path(p.toStdU16String());
}

void restrictFileToOwner(const QString& path) {
    std::error_code ignored;
    std::filesystem::permissions(fsPath(path),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ignored);
}

void restrictFolderToOwner(const QString& path) {
    std::error_code ignored;
    std::filesystem::permissions(fsPath(path), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ignored);
}

bool renameReplacing(const QString& from, const QString& to, QString& error) {
    std::error_code ec;
    std::filesystem::rename(fsPath(from), fsPath(to), ec);
    if (ec) {
        error = QString::fromStdString(ec.message());
        return false;
    }
    return true;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString& error,
                         const FileRenamer& rename) {
    const QString tmp = path + QStringLiteral(".tmp");
    std::error_code ec;
    std::filesystem::create_directories(fsPath(QFileInfo(path).absolutePath()), ec);
    if (ec) {
        error = QString::fromStdString(ec.message());
        return false;
    }
    if (writeSynced(tmp, bytes, error)) {
        for (int attempt = 1; attempt <= kRenameAttempts; ++attempt) {
            if (rename(tmp, path, error)) {
                return true;
            }
            if (attempt < kRenameAttempts) {
                // Windows keeps a file briefly locked after a virus scan or an indexer read.
                std::this_thread::sleep_for(kRenameRetryDelay);
            }
        }
        if (writeInPlace(path, bytes, error)) {
            QFile::remove(tmp);
            return true;
        }
    }
    QFile::remove(tmp);
    return false;
}

} // namespace torrelin
