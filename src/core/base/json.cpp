/*
 * Reads single members out of loosely typed JSON as Qt values. The readers share one lookup that
 * yields null for a non-object or a missing key, and then check the type before converting, so a
 * mismatch ends as absent.
 */
#include "core/base/json.h"

namespace torrelin {

QString jsonText(const Json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    // Compact JSON without added spaces: [1, 2] gives [1,2].
    return QString::fromStdString(value.dump());
}

namespace {

// The result points into `object`, so it holds only while `object` lives unchanged.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

std::optional<QString> jsonString(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(value->get<std::string>());
}

std::optional<bool> jsonBool(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_boolean()) {
        return std::nullopt;
    }
    return value->get<bool>();
}

std::optional<QString> jsonTextOf(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    return jsonText(*value);
}

} // namespace torrelin
