#pragma once

#include "core/base/json.h"
#include "core/base/livespeed.h"
#include "core/base/subinfo.h"
#include "core/base/updateinfo.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace torrelin {

enum class VpnPhase {
    noAccount,
    ready,
    connecting,
    protected_, // "protected" is a C++ keyword; the spelled name has no underscore
    bypass,
    error,
    expired,
    deleted,
    keyReset,
    trialUsed,
    deviceLimit,
    freeOver,
};
QString name(VpnPhase value);
// True for the six phases in which the account itself stops the connection.
bool isAccountStop(VpnPhase value);
// True while traffic goes through the core, by either route.
bool isConnected(VpnPhase value);

enum class ErrorKind { generic, offline, captive, core, allDown };
QString name(ErrorKind value);

enum class RouteMode { europe, bypass };
QString name(RouteMode value);

enum class StepState { ok, running, waiting, failed };
QString name(StepState value);

enum class NoticeKind {
    deleted,
    expired,
    freeOver,
    limit,
    banned,
    moved,
    noServers,
    trialUsed,
    keyReset,
    noDevice,
    bypassLimit,
    other,
};
QString name(NoticeKind value);

struct ConnectStep {
    QString title;
    StepState state = StepState::waiting;
    std::optional<QString> detail;

    bool operator==(const ConnectStep&) const = default;
};

struct ConnState {
    VpnPhase phase = VpnPhase::noAccount;
    QList<ConnectStep> steps;
    std::optional<QString> route;
    std::optional<QString> countryCode;
    std::optional<RouteMode> mode;
    std::optional<QDateTime> since;
    std::optional<double> downMbps;
    std::optional<QDateTime> speedAt;
    bool speedBusy = false;
    std::optional<QString> errorTitle;
    std::optional<QString> errorText;
    std::optional<SubInfo> info;
    std::optional<QString> network = QStringLiteral("Сеть");
    ErrorKind errorKind = ErrorKind::generic;
    std::optional<QString> notice;
    std::optional<UpdateInfo> update;
    std::optional<double> updateProgress;
};

struct AppSettings {
    bool autoConnect = false;
    bool startWithWindows = false;
    bool startMinimized = false;
    std::optional<QString> country;
    QStringList directDomains;
    QStringList directApps;
    bool bootConnect = true;

    // Throws std::runtime_error when "country" or a list key has the wrong type.
    static AppSettings fromJson(const Json& json);
    Json toJson() const;

    // Copy with changes; bootConnect is carried unchanged, clearCountry wins over country.
    struct Changes {
        std::optional<bool> autoConnect = std::nullopt;
        std::optional<bool> startWithWindows = std::nullopt;
        std::optional<bool> startMinimized = std::nullopt;
        std::optional<QString> country = std::nullopt;
        bool clearCountry = false;
        std::optional<QStringList> directDomains = std::nullopt;
        std::optional<QStringList> directApps = std::nullopt;
    };
    AppSettings copyWith(const Changes& changes) const;

    bool operator==(const AppSettings&) const = default;
};

struct CountryOption {
    QString name;
    std::optional<QString> code;

    // The stored setting denotes this country when it equals the code or the name.
    bool matches(const std::optional<QString>& setting) const {
        return setting && (*setting == name || (code && *setting == *code));
    }
    bool operator==(const CountryOption&) const = default;
};

struct DiagStep {
    QString title;
    bool ok = false;
    QString detail;

    bool operator==(const DiagStep&) const = default;
};

} // namespace torrelin
