#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace torrelin::test {

// A file's text; empty when it cannot be read.
inline QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace torrelin::test
