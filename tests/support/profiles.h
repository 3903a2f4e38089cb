#pragma once

#include "core/subscription/profile.h"

#include <optional>
#include <utility>

namespace torrelin::test {

// A subscription's route as the table tests list it: its name, kind and country.
inline Profile route(const char* remarks, ProfileKind kind, std::optional<QString> country = std::nullopt) {
    Profile p;
    p.remarks = QString::fromUtf8(remarks);
    p.kind = kind;
    p.country = std::move(country);
    return p;
}

} // namespace torrelin::test
