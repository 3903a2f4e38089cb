#pragma once

#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

namespace torrelin {

// Every JSON value keeps key order: the file formats fix it.
using Json = nlohmann::ordered_json;

// Text of a JSON value as a list element or header: strings as they are, anything else as JSON.
QString jsonText(const Json& value);

// Small typed readers of one member of an object. A member that is missing, or of another
// type, or `object` that is no object, gives absent: outside files never throw here.

// The member when it is a string.
std::optional<QString> jsonString(const Json& object, const char* key);
// The member when it is a boolean.
std::optional<bool> jsonBool(const Json& object, const char* key);
// The member's `jsonText` unless it is missing or null.
std::optional<QString> jsonTextOf(const Json& object, const char* key);

} // namespace torrelin
