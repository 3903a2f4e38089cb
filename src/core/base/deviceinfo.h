#pragma once

#include "core/base/headers.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace torrelin {

namespace platform {
class MachineFacts;
}

// What the operating-system layer reports about this computer. A fact is absent when the
// machine does not have it or reading it failed; the failures' texts come along for the log.
struct DeviceFacts {
    std::optional<QString> machineGuid; // installation id (Windows: MachineGuid)
    std::optional<QString> productName; // firmware model name (Windows: SystemProductName)
    std::optional<QString> hostName;
    std::optional<int> buildNumber;          // Windows build from the version call
    std::optional<QString> osVersionText;    // the platform's version text ("... Build 19045 ...")
    std::optional<QString> osName;           // set by platforms other than Windows: their own name
    std::optional<QByteArray> firmwareTable; // raw SMBIOS in the 'RSMB' layout (8-byte header)
    std::optional<QString> firmwareError;    // why the table could not be read
    QStringList readErrors;                  // failed registry or version reads
};

// Serials and UUID found in an SMBIOS table.
struct SmbiosIds {
    QString uuid;
    QString systemSerial;
    QString boardSerial;

    // "uuid|system|board", or empty when all three are.
    QString seed() const;
    bool operator==(const SmbiosIds&) const = default;
};

// How this computer introduces itself to the service. The start-up wiring computes it once
// by `detect` and hands it to whoever sends requests.
struct DeviceInfo {
    QString hwid;   // 32 hex digits from the installation seed
    QString os;     // "Windows 11", "Windows 10", "windows"; other platforms name themselves
    QString model;  // cleaned model name, else the host name
    QString hwidHw; // 32 hex digits from the firmware seed, or empty
    QString userAgent;

    QString shortHwid() const { return hwid.left(8); }
    // "User-Agent", "x-hwid", "x-device-os", "x-device-model" (ASCII), and "x-hwid-hw" when known.
    HeaderList headers() const;

    // Asks the operating-system layer and builds the value; never throws.
    static DeviceInfo detect(platform::MachineFacts& machine, const QString& userAgent);
    // Everything `detect` asks the operating-system layer, with the failures' texts.
    static DeviceFacts readFacts(platform::MachineFacts& machine);
    // The portable part of `detect`: logs the read failures the facts carry.
    static DeviceInfo fromFacts(const DeviceFacts& facts, const QString& userAgent);

    // First 32 hex digits of SHA-256 over the UTF-8 text.
    static QString hashSeed(const QString& seed);
    static QString hostNameOrDefault(const std::optional<QString>& hostName);
    static QString installationSeed(const DeviceFacts& facts);
    static int windowsBuild(std::optional<int> reported, const std::optional<QString>& versionText);
    static QString windowsName(int build);
    static SmbiosIds walkSmbios(const QByteArray& table);
    static bool acceptSerial(const QString& serial);
    static QString cleanModel(const std::optional<QString>& productName);
    static QString asciiModel(const QString& model);
};

} // namespace torrelin
