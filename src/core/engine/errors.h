#pragma once

#include "core/proxy/xrayrunner.h"

#include <QString>

#include <exception>

namespace torrelin {

// The engine tells errors apart only here, so a change in how the lower layers type their
// errors is adopted in one place.

// The text of any exception, for log lines.
QString failureText(const std::exception_ptr& error);

enum class StartFailure {
    portBusy,   // the pair of local ports is taken: try the next pair
    coreBroken, // the core executable is missing or cannot be run (anti-virus, damage)
    other,      // the route's configuration or the core itself
};
StartFailure classifyStartFailure(const XrayException& error);

} // namespace torrelin
