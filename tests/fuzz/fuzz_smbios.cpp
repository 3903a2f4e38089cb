// Firmware tables come from the machine, and a broken BIOS writes anything: walking one never
// reads past what it declares, and what it finds is a plain id or nothing.
#include "core/base/deviceinfo.h"

#include "fuzzcheck.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torrelin;
    static const QRegularExpression uuid(QStringLiteral("\\A[0-9a-f]{32}\\z"));
    static const QRegularExpression hex32(QStringLiteral("\\A[0-9a-f]{32}\\z"));

    const QByteArray table(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const SmbiosIds ids = DeviceInfo::walkSmbios(table);
    FUZZ_CHECK(ids.uuid.isEmpty() || uuid.match(ids.uuid).hasMatch());
    for (const QString& serial : {ids.systemSerial, ids.boardSerial}) {
        FUZZ_CHECK(serial.isEmpty() || DeviceInfo::acceptSerial(serial));
        FUZZ_CHECK(!serial.contains(QChar(0)));
    }

    // Bytes past the declared length are not part of the table.
    if (size >= 8) {
        const quint32 declared =
            data[4] | (data[5] << 8) | (data[6] << 16) | (static_cast<quint32>(data[7]) << 24);
        if (declared <= size - 8) {
            FUZZ_CHECK(DeviceInfo::walkSmbios(table + QByteArray("\x01\x1b\x00\x00garbage", 11)) == ids);
        }
    }

    // The firmware id a request would carry.
    DeviceFacts facts;
    facts.firmwareTable = table;
    facts.productName = QString::fromLatin1(table.left(64));
    const DeviceInfo info = DeviceInfo::fromFacts(facts, QStringLiteral("Torrelin/0.3.15"));
    FUZZ_CHECK(info.hwidHw.isEmpty() || hex32.match(info.hwidHw).hasMatch());
    FUZZ_CHECK(info.hwidHw.isEmpty() == ids.seed().isEmpty());
    FUZZ_CHECK(fuzz::isAscii(DeviceInfo::asciiModel(info.model)));
    return 0;
}
