#pragma once

#include <QString>

#include <exception>

namespace torrelin {

// How failures are worded wherever they reach a log line or a message.

// The demangled type name of an error: the wording of a failure nobody expected.
QString exceptionTypeName(const std::exception& error);

// The short text of a failed exchange: "таймаут", "сокет: " + OS text, "TLS: " + text,
// "HTTP: " + text; anything else by its type name.
QString describeError(const std::exception& error);

} // namespace torrelin
