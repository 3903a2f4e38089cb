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

// What stopped a connection, as the person is told about it.
enum class Failure {
    noServerList, // no subscription could be read, the network is fine
    coreMissing,  // the core's file is gone
    coreBlocked,  // every start of the core failed (an antivirus, as a rule)
    captive,      // the network wants a sign-in page first
    offline,      // no network at all
    allDown,      // every route stayed silent
    bypassUsedUp, // the network is jammed and this month's bypass is used up
    noBypass,     // the network is jammed and the subscription has no bypass
    proxyUnsaved, // the user's proxy settings could not be saved, so the proxy stayed off
    proxyRefused, // the system did not let the proxy on
    unexpected,   // a fault inside the engine; it tries again by itself
    otherCopy,    // another copy of the app holds the connection
};

// The error the engine publishes for a failure: title, text and the kind the screens act on.
struct FailureWords {
    QString title;
    QString text;
    ErrorKind kind = ErrorKind::generic;
};
FailureWords failureWords(Failure failure);

// Why no route answered, from the attempts and the network check: every core start failed,
// a sign-in page was seen and nothing abroad answered, or the network is jammed (then whether
// the subscription has a bypass and whether this month's is used up).
struct SilentRoutes {
    bool everyCoreFailed = false;
    bool portalWithoutAbroad = false;
    bool jammed = false;
    qsizetype bypassRoutes = 0;
    bool bypassUsedUp = false;
};
Failure failureOf(const SilentRoutes& silent);

// The checklist's lines while connecting.
namespace steps {
QString checkingNetwork();
QString noNetwork(bool captive);
QString networkUp();
// The first mode tried: the bypass on a jammed network, Europe otherwise.
QString firstMode(bool jammed);
QString europeSilent();
// The bypass was tried and failed, or the subscription has none.
QString bypassSilent(qsizetype bypassRoutes);
QString serversRenewed();
QString chosenCountrySilent(const QString& code, const std::optional<SubData>& sub);
QString connecting(const Profile& profile, const std::optional<SubData>& sub);
QString coreDidNotStart();
QString answeredIn(qint64 ms);
QString noAnswer();
} // namespace steps

// What sign-in answers when it cannot go on.
QString unknownKeyText();
QString loginUnreachableText();

// What a press on "update" answers when it installs nothing.
enum class UpdateAnswer { alreadyDownloading, installFailed, upToDate, downloadFailed };
QString updateAnswerText(UpdateAnswer answer);

} // namespace torrelin
