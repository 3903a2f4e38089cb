#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace torrelin {

// Every JSON value keeps key order: the file formats fix it.
using Json = nlohmann::ordered_json;

// Text of a JSON value as a list element or header: strings as they are, anything else as JSON.
QString jsonText(const Json& value);

} // namespace torrelin
