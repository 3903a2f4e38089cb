/*
 * Turns the shared state enums into fixed text names and moves AppSettings between memory and
 * JSON. The name() overloads are plain switches, while the two phase predicates sort VpnPhase
 * values into groups. For settings, toJson() and fromJson() must agree on the key names, with the
 * two list helpers serving both list fields. fromJson() throws on a wrongly typed country or list,
 * so a caller has to be ready to fall back, and copyWith() makes an edited copy without touching
 * the source.
 */
#include "core/base/models.h"

#include <stdexcept>

namespace torrelin {

namespace {

// An absent key and a null both give an empty list, while another type, such as the text "a.com"
// in place of ["a.com"], throws with the key in the message. Elements are not type-checked here:
// each goes through jsonText.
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

// Starting from Json::array() makes an empty list come out as [] and not as null.
Json writeList(const QStringList& list) {
    Json out = Json::array();
    for (const auto& s : list) {
        out.push_back(s.toStdString());
    }
    return out;
}

} // namespace

// The switch has no default, so a new phase needs its own case here. A value that matches no case
// falls through to the final return and gives an empty string.
QString name(VpnPhase value) {
    switch (value) {
    case VpnPhase::noAccount:
        return QStringLiteral("noAccount");
    case VpnPhase::ready:
        return QStringLiteral("ready");
    case VpnPhase::connecting:
        return QStringLiteral("connecting");
    case VpnPhase::protected_:
        return QStringLiteral("protected");
    case VpnPhase::bypass:
        return QStringLiteral("bypass");
    case VpnPhase::error:
        return QStringLiteral("error");
    case VpnPhase::expired:
        return QStringLiteral("expired");
    case VpnPhase::deleted:
        return QStringLiteral("deleted");
    case VpnPhase::keyReset:
        return QStringLiteral("keyReset");
    case VpnPhase::trialUsed:
        return QStringLiteral("trialUsed");
    case VpnPhase::deviceLimit:
        return QStringLiteral("deviceLimit");
    case VpnPhase::freeOver:
        return QStringLiteral("freeOver");
    }
    return {};
}

// Relies on the declaration order of VpnPhase: expired and the five phases after it count as
// account stops. A phase added after expired becomes one automatically, so an ordinary phase has
// to be declared before it; error, just ahead of expired, gives false.
bool isAccountStop(VpnPhase value) {
    return static_cast<int>(value) >= static_cast<int>(VpnPhase::expired);
}

bool isConnected(VpnPhase value) {
    return value == VpnPhase::protected_ || value == VpnPhase::bypass;
}

QString name(ErrorKind value) {
    switch (value) {
    case ErrorKind::generic:
        return QStringLiteral("generic");
    case ErrorKind::offline:
        return QStringLiteral("offline");
    case ErrorKind::captive:
        return QStringLiteral("captive");
    case ErrorKind::core:
        return QStringLiteral("core");
    case ErrorKind::allDown:
        return QStringLiteral("allDown");
    }
    return {};
}

QString name(RouteMode value) {
    switch (value) {
    case RouteMode::europe:
        return QStringLiteral("europe");
    case RouteMode::bypass:
        return QStringLiteral("bypass");
    }
    return {};
}

QString name(StepState value) {
    switch (value) {
    case StepState::ok:
        return QStringLiteral("ok");
    case StepState::running:
        return QStringLiteral("running");
    case StepState::waiting:
        return QStringLiteral("waiting");
    case StepState::failed:
        return QStringLiteral("failed");
    }
    return {};
}

QString name(NoticeKind value) {
    switch (value) {
    case NoticeKind::deleted:
        return QStringLiteral("deleted");
    case NoticeKind::expired:
        return QStringLiteral("expired");
    case NoticeKind::freeOver:
        return QStringLiteral("freeOver");
    case NoticeKind::limit:
        return QStringLiteral("limit");
    case NoticeKind::banned:
        return QStringLiteral("banned");
    case NoticeKind::moved:
        return QStringLiteral("moved");
    case NoticeKind::noServers:
        return QStringLiteral("noServers");
    case NoticeKind::trialUsed:
        return QStringLiteral("trialUsed");
    case NoticeKind::keyReset:
        return QStringLiteral("keyReset");
    case NoticeKind::noDevice:
        return QStringLiteral("noDevice");
    case NoticeKind::bypassLimit:
        return QStringLiteral("bypassLimit");
    case NoticeKind::other:
        return QStringLiteral("other");
    }
    return {};
}

// Missing keys are tolerated and leave a default, but a root that is not an object throws at once.
// Fields are filled into a local copy, so a throw halfway leaves the caller with no partly read
// settings.
AppSettings AppSettings::fromJson(const Json& json) {
    if (!json.is_object()) {
        throw std::runtime_error("settings are not an object");
    }
    auto literalTrue = [&](const char* key) { return jsonBool(json, key).value_or(false); };
    AppSettings s;
    s.autoConnect = literalTrue("autoConnect");
    s.startWithWindows = literalTrue("startWithWindows");
    s.startMinimized = literalTrue("startMinimized");
    // Null is accepted because toJson() writes it for an unset country; both null and an absent
    // key leave the optional empty.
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
    // Falls back to true, unlike the three flags above, so a settings file without this key still
    // matches the struct's default.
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
    // An empty changes.country means "leave it alone", so it cannot also ask for removal; the
    // separate flag does that. With clearCountry set and country "DE", the result has no country.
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
