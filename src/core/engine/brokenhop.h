#pragma once

#include "core/network/probe.h"
#include "core/proxy/xrayrunner.h"
#include "core/subscription/profile.h"

#include <QString>

#include <memory>
#include <optional>

namespace torrelin {

// Where a route that stopped answering broke, from what the core and a TCP ping tell: whether
// the core is `alive`, the `tcp` ping to its server `ep`, the core's error log in lower case
// (`low`) and the HTTP status the probe through the tunnel got (0: none).
QString brokenHopVerdict(bool alive, const std::optional<Endpoint>& ep, std::optional<qint64> tcp,
                         const QString& low, int status);
// Logs where the route of `instance` broke after `probe` through it found no answer; pings the
// route's server through `prober`.
QCoro::Task<void> logBrokenHop(const Probe* prober, Profile profile, std::shared_ptr<XrayInstance> instance,
                               HttpProbe probe);

} // namespace torrelin
