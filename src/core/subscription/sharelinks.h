#pragma once

#include "core/base/models.h"

#include <QString>

#include <optional>

namespace torrelin {

// Turns one share link ("vless://", "vmess://", "trojan://", "ss://") into a complete core
// configuration: a name, a log section, two local inbounds, the proxy outbound plus "direct"
// and "block", and routing. Absent when the scheme is not supported or the link cannot be
// read. Never throws.
std::optional<Json> linkToConfig(const QString& link);

} // namespace torrelin
