// Diagnostics steps as the screen reads them, one "✓ title: detail" per line, so a table of
// expected lines can be compared whole.
#pragma once

#include "core/base/models.h"

#include <QStringList>

namespace torrelin::test {

inline QStringList diagLines(const QList<DiagStep>& steps) {
    QStringList out;
    for (const DiagStep& s : steps) {
        out << (s.ok ? QStringLiteral("✓ ") : QStringLiteral("✗ ")) + s.title + QStringLiteral(": ") +
                   s.detail;
    }
    return out;
}

} // namespace torrelin::test
