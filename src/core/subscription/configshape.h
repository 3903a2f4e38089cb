#pragma once

#include "core/base/models.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace torrelin {

// The outbound tags that the rule catching all ordinary TCP traffic sends to; possibly
// empty. Reads the configuration only.
QStringList defaultRouteTags(const Json& config);

// True when the default route leaves only through the core's direct outbound ("freedom")
// or the service's special exits.
bool routesDefaultToSpecial(const Json& config);

// Tags of the service's special exits: "ru-exit…" and "yt-tw…".
bool isSpecialOutboundTag(const QString& tag);

// Every "tag" of the configuration's outbounds that is a text.
QSet<QString> outboundTags(const Json& config);

} // namespace torrelin
