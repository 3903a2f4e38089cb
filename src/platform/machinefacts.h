#pragma once

#include "platform/oserror.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torrelin::platform {

// Largest firmware table the layer fetches.
inline constexpr std::size_t kMaxFirmwareTableBytes = std::size_t{1024} * 1024;

// What the system says about this computer. Texts are UTF-8 and returned as stored
// (untrimmed); absent means the value does not exist.
class MachineFacts {
public:
    virtual ~MachineFacts() = default;

    // Windows: HKLM\SOFTWARE\Microsoft\Cryptography "MachineGuid", 64-bit registry view.
    // Linux: /etc/machine-id.
    virtual OsResult<std::optional<std::string>> machineGuid() = 0;

    // Windows: HKLM\HARDWARE\DESCRIPTION\System\BIOS "SystemProductName", 64-bit view.
    // Linux: /sys/class/dmi/id/product_name.
    virtual OsResult<std::optional<std::string>> systemProductName() = 0;

    // The raw SMBIOS data as GetSystemFirmwareTable('RSMB', 0) returns it: an 8-byte header
    // whose bytes 4..7 hold the structure table's length (little-endian), then the table.
    // Empty when the reported size is 8 bytes or less or above kMaxFirmwareTableBytes.
    // Linux: /sys/firmware/dmi/tables/DMI wrapped in the same header.
    virtual OsResult<std::vector<std::uint8_t>> smbiosTable() = 0;

    // The build number the system's version call reports (Windows 10 22H2: 19045). Linux has
    // no such number and reports an OsStep::call error.
    virtual OsResult<std::uint32_t> osBuildNumber() = 0;

    // The system's own version text. Windows: "\"Windows 10 Pro\" 10.0 (Build 19045)";
    // Linux: "Linux <kernel release> <kernel version>".
    virtual OsResult<std::string> osVersionText() = 0;

    // The machine's network name as the system reports it.
    virtual OsResult<std::string> hostName() = 0;
};

} // namespace torrelin::platform
