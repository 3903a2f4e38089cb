#pragma once

#include "core/base/models.h"
#include "core/subscription/profile.h"
#include "core/subscription/subparser.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace torrelin {

// The engine's words for routes, countries and notices, with their grammar: what the checklist,
// the notices and the errors say, written once and free of the engine's state.

// Display name of a live route ("Германия", "Авто · Европа", "Сложная сеть · канал 2").
QString routeNameFor(const Profile& profile, const std::optional<SubData>& sub);
// The checklist's name for a route: the route name and, for countries, the server's own label.
QString stepNameFor(const Profile& profile, const std::optional<SubData>& sub);
// A country by its code: the Russian name, else the label of the subscription's server for it,
// else the code.
QString countryTitle(const QString& code, const std::optional<SubData>& sub);
// "Германия не отвечает"; plural names take the plural verb ("США не отвечают").
QString notAnswering(const QString& code, const std::optional<SubData>& sub);
// What was connected instead of the chosen country: a country, the fastest server, or a label.
QString fallbackTitle(const Profile& profile, const std::optional<SubData>& sub);
// The notice when the chosen country did not answer and `profile` was connected instead.
QString countryFallbackNotice(const QString& chosen, const Profile& profile,
                              const std::optional<SubData>& sub);
// Title and text of a notice that has no phase of its own.
std::pair<QString, QString> noticeErrorText(NoticeKind kind, const QStringList& notices);

} // namespace torrelin
