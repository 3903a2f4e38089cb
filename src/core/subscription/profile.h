#pragma once

#include "core/base/models.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace torrelin {

// What a subscription entry is for.
enum class ProfileKind {
    auto_, // "auto" is a C++ keyword; the spelled name has no underscore
    country,
    bypass,
    other,
    special,
    turbo,
    notice,
};
QString name(ProfileKind value);
// The kinds the engine may pick as a route.
bool isUsable(ProfileKind value);

// One server address of a profile.
struct Endpoint {
    QString protocol;
    QString host; // as written; IPv6 without brackets
    int port = 0;
    QString network;
    QString security;

    QString hostPort() const;
    QString transport() const;
    QString toString() const;

    bool operator==(const Endpoint&) const = default;
};

// A profile's core configuration, shared by every copy of the profile. One read from a share
// link keeps only the link and builds the configuration the first time it is asked for: a
// subscription holds thousands of links and a connect uses a handful.
class ProfileConfig {
public:
    explicit ProfileConfig(Json config);
    static std::shared_ptr<const ProfileConfig> fromLink(QString link);

    const Json& get() const;

private:
    ProfileConfig() = default;

    mutable std::once_flag _built;
    mutable Json _config = Json::object();
    mutable QString _link;
};

// One entry of a subscription: a complete core configuration and what it is for.
struct Profile {
    int index = 0;
    QString remarks;
    ProfileKind kind = ProfileKind::notice;
    std::optional<QString> country;
    QList<Endpoint> endpoints;
    std::shared_ptr<const ProfileConfig> source;

    const Json& config() const;
    void setConfig(Json config);
    std::optional<Endpoint> primary() const;
    QString label() const;
    QString toString() const;

    bool operator==(const Profile& other) const;
};

// Takes the configuration by value: callers that are done with it hand it over without a copy.
Profile classifyProfile(Json config, int index);
// The profile of a share link, from what linkSummary(link) read of it: classified as
// classifyProfile(*linkToConfig(link), index) would, but the configuration is built from the
// link only when first asked for.
struct LinkSummary;
Profile classifyLink(const QString& link, const LinkSummary& read, int index);
std::optional<Endpoint> endpointOf(const Json& outbound);
std::optional<QString> iso2FromFlag(const QString& text);
std::optional<QString> countryNameRu(const std::optional<QString>& code);
QString stripLeadingSymbols(const QString& text);
QSet<QString> specialExitHosts(const QList<Profile>& profiles);
// Servers that double as exit hops of the special routes are not offered as ordinary ones.
QList<Profile> markSpecialByExitHost(QList<Profile> profiles);

} // namespace torrelin
