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

// A share link's name (empty when it has none) and proxy outbound: all that tells one link's
// configuration from another's. linkToConfig(link) is configOfLink(*linkToOutbound(link)).
struct LinkOutbound {
    Json outbound;
    QString name;
};
std::optional<LinkOutbound> linkToOutbound(const QString& link);
Json configOfLink(LinkOutbound link);
// The configuration's "remarks" of a link with this name.
Json linkRemarks(const QString& name);

} // namespace torrelin
