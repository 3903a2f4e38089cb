#include "core/base/models.h"

#include <stdexcept>

namespace torrelin {

namespace {

template <std::size_t N> QString pick(const char* const (&names)[N], int index) {
    return index >= 0 && static_cast<std::size_t>(index) < N ? QString::fromUtf8(names[index]) : QString();
}

QStringList readList(const Json& json, const char* key) {
    QStringList out;
    // A null list is no list: it must not cost the other settings.
    if (!json.contains(key) || json[key].is_null()) {
        return out;
    }
    const auto& value = json[key];
    if (!value.is_array()) {
        throw std::runtime_error(std::string("\"") + key + "\" is not a list");
    }
    for (const auto& element : value) {
        out.append(jsonText(element));
    }
    return out;
}

Json writeList(const QStringList& list) {
    Json out = Json::array();
    for (const auto& s : list) {
        out.push_back(s.toStdString());
    }
    return out;
}

} // namespace

QString name(VpnPhase value) {
    static const char* const names[] = {"noAccount", "ready",     "connecting",  "protected",
                                        "bypass",    "error",     "expired",     "deleted",
                                        "keyReset",  "trialUsed", "deviceLimit", "freeOver"};
    return pick(names, static_cast<int>(value));
}

bool isAccountStop(VpnPhase value) {
    return static_cast<int>(value) >= static_cast<int>(VpnPhase::expired);
}

QString name(ErrorKind value) {
    static const char* const names[] = {"generic", "offline", "captive", "core", "allDown"};
    return pick(names, static_cast<int>(value));
}

QString name(RouteMode value) {
    static const char* const names[] = {"europe", "bypass"};
    return pick(names, static_cast<int>(value));
}

QString name(StepState value) {
    static const char* const names[] = {"ok", "running", "waiting", "failed"};
    return pick(names, static_cast<int>(value));
}

QString name(NoticeKind value) {
    static const char* const names[] = {"deleted",  "expired",  "freeOver",    "limit",
                                        "banned",   "moved",    "noServers",   "trialUsed",
                                        "keyReset", "noDevice", "bypassLimit", "other"};
    return pick(names, static_cast<int>(value));
}

AppSettings AppSettings::fromJson(const Json& json) {
    if (!json.is_object()) {
        throw std::runtime_error("settings are not an object");
    }
    auto literalTrue = [&](const char* key) { return jsonBool(json, key).value_or(false); };
    AppSettings s;
    s.autoConnect = literalTrue("autoConnect");
    s.startWithWindows = literalTrue("startWithWindows");
    s.startMinimized = literalTrue("startMinimized");
    if (json.contains("country")) {
        const auto& c = json["country"];
        if (c.is_string()) {
            s.country = QString::fromStdString(c.get<std::string>());
        } else if (!c.is_null()) {
            throw std::runtime_error("\"country\" is not text");
        }
    }
    s.directDomains = readList(json, "directDomains");
    s.directApps = readList(json, "directApps");
    s.bootConnect = jsonBool(json, "bootConnect").value_or(true);
    return s;
}

Json AppSettings::toJson() const {
    Json out = Json::object();
    out["autoConnect"] = autoConnect;
    out["startWithWindows"] = startWithWindows;
    out["startMinimized"] = startMinimized;
    out["country"] = country ? Json(country->toStdString()) : Json(nullptr);
    out["directDomains"] = writeList(directDomains);
    out["directApps"] = writeList(directApps);
    out["bootConnect"] = bootConnect;
    return out;
}

AppSettings AppSettings::copyWith(const Changes& changes) const {
    AppSettings s = *this;
    if (changes.autoConnect) {
        s.autoConnect = *changes.autoConnect;
    }
    if (changes.startWithWindows) {
        s.startWithWindows = *changes.startWithWindows;
    }
    if (changes.startMinimized) {
        s.startMinimized = *changes.startMinimized;
    }
    if (changes.clearCountry) {
        s.country.reset();
    } else if (changes.country) {
        s.country = changes.country;
    }
    if (changes.directDomains) {
        s.directDomains = *changes.directDomains;
    }
    if (changes.directApps) {
        s.directApps = *changes.directApps;
    }
    return s;
}

} // namespace torrelin
