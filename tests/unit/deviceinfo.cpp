/*
 * Checks how the facts read from the system become the identity the program sends: the hashed
 * device id, the hardware id from the firmware table, the OS name and the model. Most tests build
 * a DeviceFacts by hand and pass it to `fromFacts`; the later ones fill it through `readFacts`,
 * from a fake layer or the real one. Firmware tables are put together byte by byte by the helpers
 * below, so a row can hold a damaged table as easily as a proper one. The last two tests depend on
 * the machine, and the one against dmidecode is skipped where the table or the tool is absent.
 */
#include "core/base/deviceinfo.h"
#include "core/base/buildsettings.h"
#include "core/base/log.h"
#include "platform/platform.h"
#include "support/fakeplatform.h"

#include "support/testmain.h"
#include "support/testpaths.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

using namespace torrelin;

namespace {

// Sixteen different bytes, so a UUID read from a wrong offset or in another byte order would not
// match.
const QByteArray kUuid = QByteArray::fromHex("00112233445566778899aabbccddeeff");

// One SMBIOS structure: header (type, length, handle), the fields after it, then the strings.
QByteArray structure(int type, const QByteArray& fields, const QStringList& strings) {
    QByteArray out;
    out.append(static_cast<char>(type));
    // The length covers the 4 header bytes and the fields but not the strings: 21 bytes of fields
    // give 25. A reader adds it to the start of the structure to find the strings.
    out.append(static_cast<char>(4 + fields.size()));
    // The explicit count is needed, because an append that stops at a zero byte would add nothing.
    out.append("\x00\x00", 2);
    out.append(fields);
    if (strings.isEmpty()) {
        out.append("\x00\x00", 2);
    } else {
        for (const QString& s : strings) {
            out.append(s.toLatin1());
            out.append('\0');
        }
        // Each string ends with a zero, and one more zero closes the set: "A" and "B" become 41 00
        // 42 00 00.
        out.append('\0');
    }
    return out;
}

// Type 1 with its UUID at offset 8 and the serial string index at offset 7 (25 bytes formatted).
QByteArray system(const QByteArray& uuid, int serialIndex, const QStringList& strings) {
    QByteArray fields(21, '\0');
    // `fields` begins after the 4-byte header, so offset 7 of the structure is index 3 here, and
    // the UUID's offset 8 is index 4. String numbers count from 1, and 0 stands for no string.
    fields[3] = static_cast<char>(serialIndex); // offset 7 of the structure
    fields.replace(4, 16, uuid);                // offsets 8 to 23
    return structure(1, fields, strings);
}

// Type 2 with 8 formatted bytes. Its serial index is at offset 7 as in the system structure, so it
// is again index 3 of the fields.
QByteArray board(int serialIndex, const QStringList& strings) {
    QByteArray fields(4, '\0');
    fields[3] = static_cast<char>(serialIndex);
    return structure(2, fields, strings);
}

// The 'RSMB' wrapper: 4 version bytes and the little-endian table length.
QByteArray rsmb(const QByteArray& table) {
    QByteArray out(8, '\0');
    const auto size = static_cast<quint32>(table.size());
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: a table of 300 bytes, 0x12c, is written as 2c 01 00 00 in bytes 4 to
        // 7. The walk trusts this number over the real size of the array.
        out[4 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    }
    return out + table;
}

// Type 127 marks the end of the table; what follows it is not read.
const QByteArray kEnd = structure(127, {}, {});

} // namespace

class DeviceInfoTest : public QObject {
    Q_OBJECT

private slots:
    void installationSeed_data() {
        QTest::addColumn<std::optional<QString>>("guid");
        QTest::addColumn<std::optional<QString>>("host");
        QTest::addColumn<QString>("hwid");
        // Digests from sha256sum over the seed text.
        QTest::newRow("no guid, host name") << std::optional<QString>() << std::optional<QString>("OFFICE-7")
                                            << "20b8d0c9cbed469a5136a24db5dd08be";
        // A guid of blanks counts as absent, and the host name is trimmed before hashing, so the
        // digest is the same as in the row above.
        QTest::newRow("blank guid, host padded")
            << std::optional<QString>("  ") << std::optional<QString>(" OFFICE-7 ")
            << "20b8d0c9cbed469a5136a24db5dd08be";
        // With neither name the seed is a fixed text, so the id still has a value, the same on
        // machines of this kind.
        QTest::newRow("no guid, no host")
            << std::optional<QString>() << std::optional<QString>("  ") << "2fd57bc8254f9b0e7fa4c4157b9f2f2d";
    }
    void installationSeed() {
        QFETCH(std::optional<QString>, guid);
        QFETCH(std::optional<QString>, host);
        QFETCH(QString, hwid);
        DeviceFacts facts;
        facts.machineGuid = guid;
        facts.hostName = host;
        const DeviceInfo info = DeviceInfo::fromFacts(facts, QStringLiteral("UA"));
        QCOMPARE(info.hwid, hwid);
        QCOMPARE(info.shortHwid(), hwid.left(8));
    }

    void guidWinsOverHost() {
        DeviceFacts facts;
        facts.machineGuid = QStringLiteral(" 5a7c-guid \n");
        facts.hostName = QStringLiteral("OFFICE-7");
        // The guid is trimmed too: the hash is that of "5a7c-guid", without the blank before it
        // and the line end after it.
        QCOMPARE(DeviceInfo::fromFacts(facts, {}).hwid, DeviceInfo::hashSeed(QStringLiteral("5a7c-guid")));
        QVERIFY(DeviceInfo::fromFacts(facts, {}).hwid != QStringLiteral("20b8d0c9cbed469a5136a24db5dd08be"));
    }

    void firmwareHeaders_data() {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QString>("hwidHw");
        QTest::newRow("uuid and both serials")
            << rsmb(system(kUuid, 1, {"SYS-0042"}) + board(1, {" BRD-7 "}) + kEnd)
            << "26eff610b6e5b59262b943183a1941c5";
        // Both the UUID and the two serials are rejected, so nothing is left to hash and the
        // hardware id stays empty instead of being shared by machines with the same filler.
        QTest::newRow("all-FF uuid, filler serials")
            << rsmb(system(QByteArray(16, '\xff'), 1, {"To Be Filled By O.E.M."}) +
                    board(1, {"Default string"}) + kEnd)
            << QString();
        QTest::newRow("zero uuid, zero serial")
            << rsmb(system(QByteArray(16, '\0'), 1, {"000000"}) + kEnd) << QString();
        // Eight zero bytes declare a table of length 0, so there is no structure to walk.
        QTest::newRow("header only") << QByteArray(8, '\0') << QString();
        // Five bytes end inside the length field, which must not be read past the end of the
        // array.
        QTest::newRow("shorter than a header") << QByteArray(5, '\x01') << QString();
    }
    void firmwareHeaders() {
        QFETCH(QByteArray, table);
        QFETCH(QString, hwidHw);
        DeviceFacts facts;
        facts.machineGuid = QStringLiteral("guid");
        facts.productName = QStringLiteral("ThinkPad X1");
        facts.buildNumber = 22631;
        facts.firmwareTable = table;
        const DeviceInfo info = DeviceInfo::fromFacts(facts, QStringLiteral("Torrelin/0.3.15 (Windows)"));
        QCOMPARE(info.hwidHw, hwidHw);
        // The order counts, because the lists are compared as wholes. The hardware header comes
        // last and is left out altogether when its value is empty.
        HeaderList expected{
            {"User-Agent", "Torrelin/0.3.15 (Windows)"},
            {"x-hwid", DeviceInfo::hashSeed("guid")},
            {"x-device-os", "Windows 11"},
            {"x-device-model", "ThinkPad X1"},
        };
        if (!hwidHw.isEmpty()) {
            expected.append({"x-hwid-hw", hwidHw});
        }
        QCOMPARE(info.headers(), expected);
    }

    void walk_data() {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QString>("systemSerial");
        QTest::addColumn<QString>("boardSerial");
        const QString hex = QString::fromLatin1(kUuid.toHex());
        // Index 2 picks the second string. The blanks around it go, but the letters keep their
        // case.
        QTest::newRow("serial kept in its case, trimmed")
            << rsmb(system(kUuid, 2, {"x", "  Ab12Cd  "}) + kEnd) << hex << "Ab12Cd"
            << "";
        // Index 3 with one string present gives no serial, and the UUID is kept all the same.
        QTest::newRow("index past the strings") << rsmb(system(kUuid, 3, {"SN-1234"}) + kEnd) << hex << ""
                                                << "";
        QTest::newRow("later board replaces")
            << rsmb(board(1, {"FIRST-1"}) + board(1, {"SECOND-2"}) + kEnd) << ""
            << ""
            << "SECOND-2";
        // The last board decides even when its serial is refused: "None" is filler, and the
        // earlier FIRST-1 is not brought back.
        QTest::newRow("rejected board clears")
            << rsmb(board(1, {"FIRST-1"}) + board(1, {"None"}) + kEnd) << ""
            << ""
            << "";
        QTest::newRow("nothing after the end marker") << rsmb(kEnd + system(kUuid, 1, {"SN-1234"})) << ""
                                                      << ""
                                                      << "";
        // Declared length cuts the table before the system structure.
        QByteArray cut = rsmb(board(1, {"BRD-7"}));
        cut += system(kUuid, 1, {"SN-1234"});
        QTest::newRow("declared length bounds the walk") << cut << ""
                                                         << ""
                                                         << "BRD-7";
        // The length byte says 3, less than the header itself. A walk that went on from such a
        // length would be lost, so the good board after it is not reached.
        QTest::newRow("formatted length below 4 stops")
            << rsmb(QByteArray("\x02\x03\x00\x00", 4) + board(1, {"BRD-7"})) << ""
            << ""
            << "";
        // Cutting two bytes takes away the string's own zero and the one that closes the set. The
        // end of the table then ends the string.
        QTest::newRow("strings running off the end still count") << rsmb(board(1, {"BRD-7"}).chopped(2)) << ""
                                                                 << ""
                                                                 << "BRD-7";
        // A structure without strings: the next header is read from its second closing zero,
        // so a system structure right behind it is misread (type 0, length 1) and the walk ends.
        QTest::newRow("no-strings structure hides the next")
            << rsmb(structure(4, QByteArray(4, '\0'), {}) + system(kUuid, 1, {"SN-1234"}) + kEnd) << ""
            << ""
            << "";
        // The same shift lines the walk up with bytes a plain reading would skip: from the
        // second zero it sees type 0, length 4 ("00 04 11 22"), no strings, then the system.
        QTest::newRow("fields taken from the shifted position")
            << rsmb(structure(4, QByteArray(4, '\0'), {}) + QByteArray("\x04\x11\x22\x00", 4) +
                    system(kUuid, 1, {"SN-1234"}) + kEnd)
            << hex << "SN-1234"
            << "";
    }
    void walk() {
        QFETCH(QByteArray, table);
        QFETCH(QString, uuid);
        QFETCH(QString, systemSerial);
        QFETCH(QString, boardSerial);
        const SmbiosIds ids = DeviceInfo::walkSmbios(table);
        QCOMPARE(ids, (SmbiosIds{uuid, systemSerial, boardSerial}));
        // A second walk over the same bytes must give the same answer, so nothing may be carried
        // over from the first.
        QCOMPARE(DeviceInfo::walkSmbios(table), ids);
    }

    void serials_data() {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("accepted");
        // Known filler texts, then the general rules: "00000" is nothing but zeros and "abc" is
        // too short. "NONE" here and "None" in the walk's table show that case does not matter.
        for (const char* filler : {"To Be Filled By O.E.M.", "Default string", "System Serial Number",
                                   "Base Board Serial Number", "Not Specified", "NONE", "N/A", "0123456789",
                                   "0000000000", "Serial", "OEM", "00000", "abc", ""}) {
            QTest::newRow(filler) << QString::fromLatin1(filler) << false;
        }
        // Four characters are the shortest serial taken, and one letter among zeros is enough to
        // pass the rule on zeros.
        QTest::newRow("four characters") << "A1B2" << true;
        QTest::newRow("zeros with a letter") << "0000A" << true;
        QTest::newRow("padded") << "  PF3XYZ  " << true;
    }
    void serials() {
        QFETCH(QString, serial);
        QFETCH(bool, accepted);
        QCOMPARE(DeviceInfo::acceptSerial(serial), accepted);
    }

    void osName_data() {
        QTest::addColumn<std::optional<int>>("build");
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<QString>("os");
        QTest::newRow("22631") << std::optional<int>(22631) << std::optional<QString>() << "Windows 11";
        QTest::newRow("22000") << std::optional<int>(22000) << std::optional<QString>() << "Windows 11";
        // One below the border: Windows 11 starts at build 22000, although the system's own
        // version number still reads 10.0.
        QTest::newRow("21999") << std::optional<int>(21999) << std::optional<QString>() << "Windows 10";
        QTest::newRow("19045") << std::optional<int>(19045) << std::optional<QString>() << "Windows 10";
        // The build number inside the text decides, not the name: the text says "Windows 10 Pro",
        // but build 22631 makes it Windows 11.
        QTest::newRow("from text") << std::optional<int>()
                                   << std::optional<QString>("Windows 10 Pro 10.0 (Build 22631)")
                                   << "Windows 11";
        // The number from the system call is preferred, and the text is read for a build only when
        // the call gave none.
        QTest::newRow("call wins over text")
            << std::optional<int>(19045) << std::optional<QString>("(Build 22631)") << "Windows 10";
        // Neither source has a build number, so the name falls back to the bare lower-case word.
        QTest::newRow("unreadable") << std::optional<int>() << std::optional<QString>("Windows") << "windows";
    }
    void osName() {
        QFETCH(std::optional<int>, build);
        QFETCH(std::optional<QString>, text);
        QFETCH(QString, os);
        DeviceFacts facts;
        facts.buildNumber = build;
        facts.osVersionText = text;
        QCOMPARE(DeviceInfo::fromFacts(facts, {}).os, os);
    }

    void model_data() {
        QTest::addColumn<std::optional<QString>>("product");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("header");
        QTest::newRow("absent") << std::optional<QString>() << "OFFICE-7"
                                << "OFFICE-7";
        // Filler is recognised after trimming, and the host name then stands in for the model.
        QTest::newRow("filler") << std::optional<QString>("  System Product Name ") << "OFFICE-7"
                                << "OFFICE-7";
        QTest::newRow("oem") << std::optional<QString>("OEM") << "OFFICE-7"
                             << "OFFICE-7";
        // The model keeps its own letters for the program's use, while the header, which has to be
        // ASCII, gets the transliterated form.
        QTest::newRow("cyrillic") << std::optional<QString>("Ноутбук Pro") << "Ноутбук Pro"
                                  << "Noutbuk Pro";
        QTest::newRow("hard sign, capitals") << std::optional<QString>("ПОДЪЁМ Щит") << "ПОДЪЁМ Щит"
                                             << "PODEM Schit";
        // One question mark for each character, not for each UTF-16 unit: the emoji takes two
        // units in a QString but gives a single mark.
        QTest::newRow("other scripts") << std::optional<QString>("电脑 X 😀") << "电脑 X 😀"
                                       << "?? X ?";
        QTest::newRow("cut to 64") << std::optional<QString>(QString(70, 'M')) << QString(64, 'M')
                                   << QString(64, 'M');
    }
    void model() {
        QFETCH(std::optional<QString>, product);
        QFETCH(QString, model);
        QFETCH(QString, header);
        DeviceFacts facts;
        facts.productName = product;
        facts.hostName = QStringLiteral("OFFICE-7");
        const DeviceInfo info = DeviceInfo::fromFacts(facts, {});
        QCOMPARE(info.model, model);
        QCOMPARE(headerValue(info.headers(), "x-device-model"), header);
    }

    void transliteration_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("ascii");
        QTest::newRow("whole alphabet") << "абвгдеёжзийклмнопрстуфхцчшщъыьэюя"
                                        << "abvgdeezhziyklmnoprstufhtschshschyeyuya";
        // Only the first letter of a group is a capital: "Щ" becomes "Sch", not "SCH".
        QTest::newRow("capitals") << "ЖЦЧШЩЮЯ"
                                  << "ZhTsChShSchYuYa";
        QTest::newRow("soft signs vanish") << "ЬЪьъ"
                                           << "";
        // Replacing comes before trimming: the tab has already turned into a question mark, so it
        // stays, and only the outer blanks are cut.
        QTest::newRow("trimmed after") << " \tДом "
                                       << "?Dom";
        // The table covers the Russian alphabet, so "ї" is replaced by a question mark like other
        // foreign letters.
        QTest::newRow("ukrainian i") << "Київ"
                                     << "Ki?v";
    }
    void transliteration() {
        QFETCH(QString, text);
        QFETCH(QString, ascii);
        QCOMPARE(DeviceInfo::asciiModel(text), ascii);
    }

    void readsThroughTheLayer() {
        platform::FakePlatform fake;
        fake.machineGuidValue = " guid-1 \n";
        fake.productName = "Ноутбук Pro";
        fake.host = "OFFICE-7";
        fake.build = 22631;
        const QByteArray table = rsmb(system(kUuid, 1, {"SYS-0042"}) + board(1, {"BRD-7"}) + kEnd);
        fake.firmware.assign(table.begin(), table.end());
        const DeviceInfo info = DeviceInfo::fromFacts(DeviceInfo::readFacts(fake), "UA");
        QCOMPARE(info.hwid, DeviceInfo::hashSeed("guid-1"));
        QCOMPARE(info.os, QStringLiteral("Windows 11"));
        QCOMPARE(info.model, QStringLiteral("Ноутбук Pro"));
        // The same digest as in the table of firmware headers, where the board's serial had blanks
        // around it: serials are trimmed before they are hashed.
        QCOMPARE(info.hwidHw, QStringLiteral("26eff610b6e5b59262b943183a1941c5"));
    }

    void failedReadsFallBack() {
        platform::FakePlatform fake;
        fake.machineGuidValue = "guid-1";
        fake.productName = "ThinkPad";
        fake.host = "OFFICE-7";
        // The host name is the one source left working, so both the device id and the model must
        // come from it.
        for (auto call :
             {platform::FakePlatform::Call::machineGuid, platform::FakePlatform::Call::systemProductName,
              platform::FakePlatform::Call::osBuildNumber, platform::FakePlatform::Call::osVersionText,
              platform::FakePlatform::Call::smbiosTable}) {
            fake.failOn(call);
        }
        const DeviceInfo info = DeviceInfo::fromFacts(DeviceInfo::readFacts(fake), {});
        QCOMPARE(info.hwid, QStringLiteral("20b8d0c9cbed469a5136a24db5dd08be"));
        QCOMPARE(info.os, QStringLiteral("windows"));
        QCOMPARE(info.model, QStringLiteral("OFFICE-7"));
        QVERIFY(info.hwidHw.isEmpty());
        // The log is shared by the whole program and the filter matches part of a line, so the
        // counts of 1 hold only while no other test here logs the same failures.
        const QStringList tail = torrelin::log.tail();
        QCOMPARE(tail.filter("W device: не удалось прочитать данные устройства: machineGuid").size(), 1);
        QCOMPARE(tail.filter("W device: не удалось прочитать данные устройства: osBuildNumber").size(), 1);
        QCOMPARE(tail.filter("W device: SMBIOS не прочитан: smbiosTable").size(), 1);
    }

    void otherSystemsNameThemselves() {
        platform::FakePlatform fake;
        fake.versionText = "Linux 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1";
        // Off Windows a build number is not expected, so its failure is no warning. The name is
        // then the first two words of the version text, the system and its release.
        fake.failOn(platform::FakePlatform::Call::osBuildNumber);
        const qsizetype before = torrelin::log.tail().size();
        QCOMPARE(DeviceInfo::fromFacts(DeviceInfo::readFacts(fake), {}).os,
                 QStringLiteral("Linux 6.1.0-18-amd64"));
        QCOMPARE(torrelin::log.tail().size(), before);
    }

    void detectOnThisMachine() {
        // As the program's start-up wiring does it: the real layer names the system.
        const auto layer = platform::systemPlatform();
        const BuildSettings settings =
            BuildSettings::defaults().withSystem(QString::fromStdString(layer->systemWord()));
        const DeviceInfo info = DeviceInfo::detect(*layer, settings.userAgent);
        // 32 lower-case hex digits are 16 bytes, half the length of a full SHA-256 digest.
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(info.hwid).hasMatch());
        const QString system = QString::fromStdString(layer->systemWord());
        QVERIFY2(system == u"Linux" || system == u"Windows", qPrintable(system));
        QVERIFY2(info.os.startsWith(system + u' '), qPrintable(info.os));
        // The version macro is a string literal joined to its neighbours when compiled, and `%1`
        // is filled with the system's word at run time.
        QCOMPARE(info.userAgent, QStringLiteral("Torrelin/" TORRELIN_VERSION " (%1)").arg(system));
        QVERIFY(!info.model.isEmpty());
    }

    // Where the firmware table is readable, the walk agrees with dmidecode.
    void agreesWithDmidecode() {
        // The whole way the program goes: the OS layer's table, then the walk.
        const DeviceFacts facts = DeviceInfo::readFacts(*platform::systemPlatform());
        // Eight bytes are the wrapper alone, so a table of that size has nothing to compare.
        if (!facts.firmwareTable || facts.firmwareTable->size() <= 8) {
            QSKIP("no readable DMI table on this machine");
        }
        const QString dmidecode = QStandardPaths::findExecutable(QStringLiteral("dmidecode"));
        if (dmidecode.isEmpty()) {
            QSKIP("dmidecode not installed");
        }
        const SmbiosIds ids = DeviceInfo::walkSmbios(*facts.firmwareTable);
        // Waits up to 20 seconds for the tool and returns what it printed on standard output.
        auto run = [&](const QStringList& args) {
            QProcess p;
            p.start(dmidecode, args);
            p.waitForFinished(20000);
            return QString::fromLatin1(p.readAllStandardOutput());
        };
        // The raw dump keeps the UUID bytes in table order.
        const QString dump = run({"-u", "-t", "1"});
        // Captures the block of hex lines right after the heading. Only the first match is used,
        // so with several system structures the first one is compared.
        const auto match = QRegularExpression("Header and Data:\\s*\\n((?:\\s+[0-9A-F ]+\\n)+)").match(dump);
        QVERIFY2(match.hasMatch(), qPrintable(dump));
        // Line breaks and tabs are folded into blanks and the blanks removed, which leaves one run
        // of hex digits to decode.
        const QByteArray bytes = QByteArray::fromHex(match.captured(1).simplified().remove(' ').toLatin1());
        // The UUID takes bytes 8 to 23, so a shorter structure could not hold it.
        QVERIFY(bytes.size() >= 24);
        const QByteArray uuid = bytes.mid(8, 16);
        // The same two patterns the walk rejects. For them it must report an empty UUID, not the
        // raw bytes.
        const bool usable = uuid != QByteArray(16, '\0') && uuid != QByteArray(16, '\xff');
        QCOMPARE(ids.uuid, usable ? QString::fromLatin1(uuid.toHex()) : QString());
        // The tool prints filler serials as they are, so its answer goes through the program's own
        // filter before it is compared.
        auto serial = [&](const char* keyword) {
            const QString value = run({"-s", keyword}).trimmed();
            return DeviceInfo::acceptSerial(value) ? value : QString();
        };
        QCOMPARE(ids.systemSerial, serial("system-serial-number"));
        QCOMPARE(ids.boardSerial, serial("baseboard-serial-number"));
    }
};

TORRELIN_TEST_MAIN(DeviceInfoTest)
#include "deviceinfo.moc"
