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

// What the parser classifies a link by, read without building its outbound: the values the
// outbound would carry (network and security lower-cased, as the outbound has them; empty
// for a link whose outbound has no stream settings).
// `nested` says the outbound holds JSON of the link's own (xhttp "extra"), whose depth only
// the outbound itself can tell.
struct LinkSummary {
    QString name;
    QString protocol;
    QString host;
    qint64 port = 0;
    QString network;
    QString security;
    bool nested = false;
};
std::optional<LinkSummary> linkSummary(const QString& link);
// The configuration's "remarks" of a link with this name.
Json linkRemarks(const QString& name);

} // namespace torrelin
