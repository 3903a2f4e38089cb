#pragma once

#include "core/base/async.h"
#include "core/base/models.h"
#include "core/base/storage.h"
#include "core/engine/enginetiming.h"
#include "core/network/probe.h"
#include "core/subscription/subclient.h"
#include "core/subscription/subparser.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace torrelin {

// The token of a subscription link: after "/sub/", up to "/", "?" or "#".
std::optional<QString> tokenOf(const QString& url);
// A notice without an expiry keeps the account's known facts (expiry, traffic) from before.
SubData keepInfo(SubData fresh, const std::optional<SubData>& old);
// The draft shows no error; `noticeError` (the error is the service's notice) goes with it.
void clearError(ConnState& draft, bool& noticeError);
// What the account makes of the draft's phase: no account; the phase of the service's notice
// with only its own texts; ready again once an account stop or a notice's error is over. Any
// other phase (a connection, a failure of one) stays.
void applyAccount(ConnState& draft, bool& noticeError, bool signedIn, const std::optional<SubData>& sub);

// The account: the sign-in by link or code, the sign-out, the subscription with its cache and
// its periodic refresh, and what a refresh means for a connection that is up (a new key, a
// notice from the service). What it changes of the connection goes through the engine (`Host`).
class AccountDuty {
public:
    // What the duty asks of the engine.
    struct Host {
        std::function<QDateTime()> now;
        std::function<SubscriptionClient()> client;
        std::function<bool()> busy; // connected or connecting
        std::function<std::optional<quint16>()> tunnelPort;
        // The cores stop, the system proxy is given back and the route is forgotten.
        std::function<QCoro::Task<void>(QString reason)> stop;
        // The phase as the account leaves it (`applyAccount`); published.
        std::function<void()> apply;
        // The phase becomes the account's (ready, no account or the notice's), with no error; published.
        std::function<void()> resetPhase;
        // The phase shows that the key was reset, with the bot to ask for a new link; published.
        std::function<void(std::optional<QString> bot)> keyReset;
        std::function<void()> publish;
        // Whether the network shows a Wi-Fi login page, for a sign-in that found no server.
        std::function<QCoro::Task<NetCheck>()> checkNetwork;
        std::function<void()> forgetBest; // the remembered fastest routes were another account's
    };

    AccountDuty(const EngineTiming& timing, const Storage& storage, QObject* context, Host host);

    const std::optional<QString>& url() const { return _url; }
    const std::optional<SubData>& sub() const { return _sub; }
    bool signedIn() const { return _url.has_value(); }

    // The saved link; its secrets go to the log's redaction.
    void load();
    // The subscription as last fetched for the saved link.
    void loadCache();
    // `applyAccount` over this account, with the notice in the log.
    void applyTo(ConnState& draft, bool& noticeError) const;
    // Refreshes every period from now on.
    void startRefreshes();
    void stopRefreshes() { _refreshTimer.reset(); }

    // True when a fresh subscription was taken; a refresh already running is shared.
    QCoro::Task<bool> refresh(bool userInitiated = false);
    // A refresh after every route failed: whether it brought other servers.
    QCoro::Task<bool> refreshChanged();
    // The user's message when the sign-in failed, absent once signed in.
    QCoro::Task<std::optional<QString>> login(QString input);
    QCoro::Task<void> logout();

private:
    QCoro::Task<bool> _doRefresh(bool userInitiated);
    QCoro::Task<std::optional<QString>> _login(QString input);
    QCoro::Task<QString> _loginNetError(QString message);

    const EngineTiming& _timing;
    const Storage& _storage;
    QObject* _context;
    Host _host;
    std::optional<QString> _url;
    std::optional<SubData> _sub;
    SharedTask<bool> _refreshing;
    std::unique_ptr<QTimer> _refreshTimer;
};

} // namespace torrelin
