#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A property every input must keep; a broken one is a crash libFuzzer records and reports.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);            \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

namespace torrelin::fuzz {

// Fuzz bytes as the app would receive them: UTF-8 with malformed sequences replaced.
inline QString text(const std::uint8_t* data, std::size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

inline bool isAscii(const QString& value) {
    for (QChar c : value) {
        if (c.unicode() >= 128)
            return false;
    }
    return true;
}

} // namespace torrelin::fuzz
