/*
 * Turns what the operating system reports about the computer into the identity headers sent with
 * requests. Reading comes first and gathers failures as texts instead of stopping; a second step,
 * which works on the gathered facts alone, logs those failures and derives the ids, the system
 * name and the model, with a fallback where a fact is absent. The ids are hashes of seed strings,
 * so a change to a seed's prefix, separator or order gives existing computers new ids.
 */
#include "core/base/deviceinfo.h"

#include "core/base/log.h"
#include "platform/machinefacts.h"

#include <QCryptographicHash>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <exception>

namespace torrelin {

namespace {

const QString kDeviceTag = QStringLiteral("device");

// A plain char may be signed: without the cast a byte of 0x90 could read as -112 instead of 144
// and break the length arithmetic.
quint8 byteAt(const QByteArray& data, qsizetype at) {
    return static_cast<quint8>(data.at(at));
}

} // namespace

QString SmbiosIds::seed() const {
    if (uuid.isEmpty() && systemSerial.isEmpty() && boardSerial.isEmpty()) {
        return {};
    }
    // The separators stay even around empty parts, so a lone board serial "B123" gives "||B123"
    // and cannot be mistaken for the system serial, "|B123|".
    return uuid + QLatin1Char('|') + systemSerial + QLatin1Char('|') + boardSerial;
}

HeaderList DeviceInfo::headers() const {
    HeaderList list{
        {QStringLiteral("User-Agent"), userAgent},
        {QStringLiteral("x-hwid"), hwid},
        {QStringLiteral("x-device-os"), os},
        {QStringLiteral("x-device-model"), asciiModel(model)},
    };
    if (!hwidHw.isEmpty()) {
        list.append({QStringLiteral("x-hwid-hw"), hwidHw});
    }
    return list;
}

DeviceInfo DeviceInfo::detect(platform::MachineFacts& machine, const QString& userAgent) {
    DeviceFacts facts;
    try {
        // If the read throws, the assignment never happens: the facts stay empty but for the error
        // text, and the id then comes from the seed "host:PC".
        facts = readFacts(machine);
    } catch (const std::exception& error) {
        facts.readErrors.append(QString::fromUtf8(error.what()));
    }
    return fromFacts(facts, userAgent);
}

DeviceFacts DeviceInfo::readFacts(platform::MachineFacts& machine) {
    DeviceFacts facts;
    auto text = [](const std::string& value) {
        return QString::fromUtf8(value.data(), qsizetype(value.size()));
    };
    auto keep = [&](const platform::OsError& error) { facts.readErrors.append(text(error.text())); };

    // The outer test asks whether the read worked, the inner one whether the machine has the
    // value. A value that is merely missing is not recorded as an error.
    if (auto guid = machine.machineGuid()) {
        if (*guid) {
            facts.machineGuid = text(**guid);
        }
    } else {
        keep(guid.error());
    }
    if (auto product = machine.systemProductName()) {
        if (*product) {
            facts.productName = text(**product);
        }
    } else {
        keep(product.error());
    }
    if (auto host = machine.hostName()) {
        facts.hostName = text(*host);
    } else {
        keep(host.error());
    }
    if (auto version = machine.osVersionText()) {
        facts.osVersionText = text(*version);
        // Other systems have no Windows build; they are named by kernel and release instead.
        const QStringList words = facts.osVersionText->split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.value(0) == QLatin1String("Linux")) {
            facts.osName = QStringLiteral("Linux ") + words.value(1);
        }
    } else {
        keep(version.error());
    }
    if (auto build = machine.osBuildNumber()) {
        // This has to follow the version text: a failed build number counts as an error only while
        // `osName` is unset, so Linux does not log one.
        facts.buildNumber = static_cast<int>(*build);
    } else if (!facts.osName) {
        keep(build.error());
    }
    if (auto table = machine.smbiosTable()) {
        facts.firmwareTable =
            QByteArray(reinterpret_cast<const char*>(table->data()), qsizetype(table->size()));
    } else {
        // Kept apart from `readErrors`, so it is logged with its own wording.
        facts.firmwareError = text(table.error().text());
    }
    return facts;
}

DeviceInfo DeviceInfo::fromFacts(const DeviceFacts& facts, const QString& userAgent) {
    for (const QString& error : facts.readErrors) {
        log.w(kDeviceTag, QStringLiteral("не удалось прочитать данные устройства: ") + error);
    }
    if (facts.firmwareError) {
        log.w(kDeviceTag, QStringLiteral("SMBIOS не прочитан: ") + *facts.firmwareError);
    }
    DeviceInfo info;
    info.userAgent = userAgent;
    info.hwid = hashSeed(installationSeed(facts));
    info.os =
        facts.osName ? *facts.osName : windowsName(windowsBuild(facts.buildNumber, facts.osVersionText));
    const QString model = cleanModel(facts.productName);
    info.model = model.isEmpty() ? hostNameOrDefault(facts.hostName) : model;
    const QString firmwareSeed = facts.firmwareTable ? walkSmbios(*facts.firmwareTable).seed() : QString();
    // An empty seed is not hashed, or all computers without usable firmware serials would share
    // one id.
    info.hwidHw = firmwareSeed.isEmpty() ? QString() : hashSeed(QStringLiteral("smbios:") + firmwareSeed);
    return info;
}

QString DeviceInfo::hashSeed(const QString& seed) {
    const QByteArray digest = QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex()).left(32);
}

QString DeviceInfo::hostNameOrDefault(const std::optional<QString>& hostName) {
    const QString name = hostName.value_or(QString()).trimmed();
    return name.isEmpty() ? QStringLiteral("PC") : name;
}

QString DeviceInfo::installationSeed(const DeviceFacts& facts) {
    const QString guid = facts.machineGuid.value_or(QString()).trimmed();
    // With a blank installation id the host name takes its place, for example "host:desk", and
    // renaming the computer then changes its id.
    return guid.isEmpty() ? QStringLiteral("host:") + hostNameOrDefault(facts.hostName) : guid;
}

// The reported number wins; otherwise "Build 19045" inside the version text gives 19045. Zero
// stands for unknown, which `windowsName` turns into the plain "windows".
int DeviceInfo::windowsBuild(std::optional<int> reported, const std::optional<QString>& versionText) {
    if (reported) {
        return *reported;
    }
    if (versionText) {
        static const QRegularExpression pattern(QStringLiteral("Build (\\d+)"));
        const auto match = pattern.match(*versionText);
        if (match.hasMatch()) {
            return match.captured(1).toInt();
        }
    }
    return 0;
}

QString DeviceInfo::windowsName(int build) {
    if (build <= 0) {
        return QStringLiteral("windows");
    }
    return build >= 22000 ? QStringLiteral("Windows 11") : QStringLiteral("Windows 10");
}

// Walks the structures one after another: a formatted area whose second byte is its length, then
// its strings. Malformed or cut data ends the walk, and the ids found up to there are returned.
SmbiosIds DeviceInfo::walkSmbios(const QByteArray& data) {
    SmbiosIds ids;
    if (data.size() < 8) {
        return ids;
    }
    // The length is little-endian: bytes 00 01 00 00 mean 256, so the end is 264 unless the data
    // is shorter. The sum is done in 64 bits, so a huge declared length cannot wrap.
    const quint32 declared = byteAt(data, 4) | (byteAt(data, 5) << 8) | (byteAt(data, 6) << 16) |
                             (static_cast<quint32>(byteAt(data, 7)) << 24);
    const qsizetype end = std::min<qint64>(8 + static_cast<qint64>(declared), data.size());

    auto serialAt = [&](qsizetype at, const QStringList& strings) {
        // String numbers start at 1, and 0 means no string; a number past the set also gives an
        // empty serial.
        const int index = byteAt(data, at);
        const QString serial = index >= 1 && index <= strings.size() ? strings.at(index - 1) : QString();
        return acceptSerial(serial) ? serial : QString();
    };

    qsizetype pos = 8;
    while (pos + 4 <= end) {
        const int type = byteAt(data, pos);
        const int length = byteAt(data, pos + 1);
        // A length below 4 would not even cover the structure's own header, and type 127 marks the
        // end of the table.
        if (length < 4 || pos + length > end || type == 127) {
            break;
        }
        // The string set that follows the formatted area.
        QStringList strings;
        qsizetype next = pos + length;
        bool tableEnds = false;
        if (next < end && byteAt(data, next) == 0) {
            // No strings: the next header is read from the second of the two closing zeros,
            // as the service's ids were computed; moving it would change every firmware id.
            next += 1;
        } else {
            // Each string ends with a zero and the set with one more: "AB", 0, "CD", 0, 0 gives
            // two strings and leaves `next` after the last zero. Blank strings are appended too,
            // since dropping one would shift the numbers of those after it.
            while (true) {
                const qsizetype start = next;
                while (next < end && byteAt(data, next) != 0) {
                    ++next;
                }
                strings.append(QString::fromLatin1(data.mid(start, next - start)).trimmed());
                ++next;
                if (next >= end) {
                    // The data ran out inside the set; the strings read so far still serve this
                    // structure before the walk stops.
                    tableEnds = true;
                    break;
                }
                if (byteAt(data, next) == 0) {
                    ++next;
                    break;
                }
            }
        }

        if (type == 1) {
            if (length >= 25) {
                const QByteArray uuid = data.mid(pos + 8, 16);
                // All zeros or all ones mean that no UUID was set, so such a value would not tell
                // computers apart.
                if (uuid != QByteArray(16, '\0') && uuid != QByteArray(16, '\xff')) {
                    ids.uuid = QString::fromLatin1(uuid.toHex());
                }
            }
            if (length >= 8) {
                ids.systemSerial = serialAt(pos + 7, strings);
            }
        } else if (type == 2 && length >= 8) {
            ids.boardSerial = serialAt(pos + 7, strings);
        }
        if (tableEnds) {
            break;
        }
        pos = next;
    }
    return ids;
}

// Refuses placeholders that many machines share, since an id built on one would not be unique. The
// comparison ignores case and outer spaces, and texts under four characters or made of zeros only
// are refused as well.
bool DeviceInfo::acceptSerial(const QString& serial) {
    static const QStringList fillers{
        QStringLiteral("to be filled by o.e.m."),
        QStringLiteral("default string"),
        QStringLiteral("system serial number"),
        QStringLiteral("base board serial number"),
        QStringLiteral("not specified"),
        QStringLiteral("none"),
        QStringLiteral("n/a"),
        QStringLiteral("0123456789"),
        QStringLiteral("0000000000"),
        QStringLiteral("serial"),
        QStringLiteral("oem"),
    };
    static const QRegularExpression zeros(QStringLiteral("^0+$"));
    const QString text = serial.trimmed().toLower();
    return text.size() >= 4 && !fillers.contains(text) && !zeros.match(text).hasMatch();
}

QString DeviceInfo::cleanModel(const std::optional<QString>& productName) {
    static const QStringList fillers{
        QStringLiteral("to be filled by o.e.m."),
        QStringLiteral("system product name"),
        QStringLiteral("default string"),
        QStringLiteral("not applicable"),
        QStringLiteral("none"),
        QStringLiteral("n/a"),
        QStringLiteral("undefined"),
        QStringLiteral("oem"),
    };
    const QString model = productName.value_or(QString()).trimmed();
    // Only a whole match counts as a filler. The empty result makes `fromFacts` use the host name
    // instead.
    if (fillers.contains(model.toLower())) {
        return {};
    }
    return model.left(64);
}

QString DeviceInfo::asciiModel(const QString& model) {
    static const QHash<QChar, QString> table = [] {
        // Letters and spellings pair up by position, so both lists must keep the same length and
        // order; the empty strings hold the places of "ъ" and "ь".
        const QString letters = QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщъыьэюя");
        const QStringList latin{
            "a", "b", "v", "g", "d", "e", "e",  "zh", "z",  "i",   "y", "k", "l", "m", "n",  "o",  "p",
            "r", "s", "t", "u", "f", "h", "ts", "ch", "sh", "sch", "",  "y", "",  "e", "yu", "ya",
        };
        QHash<QChar, QString> map;
        for (qsizetype i = 0; i < letters.size(); ++i) {
            map.insert(letters.at(i), latin.at(i));
        }
        return map;
    }();
    QString out;
    // Code points, so a character outside the BMP becomes one "?", not two.
    for (const char32_t point : model.toUcs4()) {
        // Control characters fail this test and end up as "?", so a line break in the name cannot
        // reach the header.
        if (point >= 32 && point <= 126) {
            out += QChar(static_cast<char16_t>(point));
            continue;
        }
        const QChar ch = point <= 0xffff ? QChar(static_cast<char16_t>(point)) : QChar();
        const QChar lower = ch.toLower();
        const auto it = table.constFind(lower);
        if (point > 0xffff || it == table.constEnd()) {
            out += QLatin1Char('?');
        } else if (lower != ch && !it->isEmpty()) {
            // Only the first Latin letter is raised: "Щ" becomes "Sch". The check for an empty
            // spelling protects `at(0)` when the letter is "Ъ".
            out += it->at(0).toUpper() + it->mid(1);
        } else {
            out += *it;
        }
    }
    return out.trimmed();
}

} // namespace torrelin
