#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <functional>

namespace torrelin {

// Renames `from` over `to`, replacing it; false with an error text on failure.
using FileRenamer = std::function<bool(const QString& from, const QString& to, QString& error)>;
// A Qt path for std::filesystem, kept in UTF-16 so Windows names survive.
std::filesystem::path fsPath(const QString& path);

bool renameReplacing(const QString& from, const QString& to, QString& error);

// The one way the app writes a file it owns: the bytes go to `path` + ".tmp" and reach the disk
// (not only the OS) before that file is renamed over `path`, so a power cut leaves the old file
// or the new one, never an empty one. A rename that fails (a file briefly locked on Windows)
// is retried twice; when it keeps failing the file is written in place. The folder is created
// when missing. False with an error text on failure, and no temporary file is left.
// The file is readable and writable by its owner only (0600 on Linux).
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString& error,
                         const FileRenamer& rename = renameReplacing);

// Files and folders of the app hold the key and the user's routes: only the user may reach
// them (a file 0600, a folder 0700 on Linux). Where the system has no such modes (Windows)
// these only keep the file or folder writable. Failures are ignored: the file stays usable.
void restrictFileToOwner(const QString& path);
void restrictFolderToOwner(const QString& path);

} // namespace torrelin
