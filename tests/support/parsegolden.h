#pragma once

// Subscription inputs whose parse results are pinned in data/parse-golden.txt: the 10 000-link
// list the parse benchmark measures and every seed of the parser and link fuzzers. Each line
// of the file is "name json-sha256 configs-sha256": the hash of `subinspect --json` and the
// hash of every profile's core configuration, both recorded from the parser before its
// internals were reworked for speed.

#include "bench/parseinput.h"
#include "support/testpaths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

namespace torrelin::test {

struct GoldenParse {
    QString name;
    QByteArray jsonHash;
    QByteArray configsHash;
};

inline QList<GoldenParse> goldenParses() {
    QList<GoldenParse> out;
    QFile file(QStringLiteral(TORRELIN_TEST_DATA_DIR "/parse-golden.txt"));
    if (!file.open(QIODevice::ReadOnly)) {
        return out;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 3) {
            out.append({QString::fromUtf8(fields[0]), fields[1], fields[2]});
        }
    }
    return out;
}

// The body a golden name stands for: "links-10000" or a fuzz seed as "fuzz_parse/links.txt".
inline QByteArray goldenInput(const QString& name) {
    if (name == QLatin1String("links-10000")) {
        return bench::linkSubscription(10000).toUtf8();
    }
    QFile file(QStringLiteral(TORRELIN_SOURCE_DIR "/tests/fuzz/corpus/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace torrelin::test
