#pragma once

// The service behind the sandbox's site, with its state: accounts and their subscriptions,
// the cabinet (tariffs, renewal, payments), trial registration, referral, the support chat
// with an operator, account deletion, problem reports, push items and the update on offer.
// Everything it answers follows from what was asked of it before, as the real service's would.

#include "support/fakeservice.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace torrelin::sandbox {

enum class UpdateOffer { none, optional, mandatory };
std::optional<UpdateOffer> updateOfferByName(const QString& name);

class Service {
public:
    struct Options {
        QString key;         // the sandbox account's key
        QString code;        // its short code
        QString trialKey;    // a trial account, as the bot hands out
        QString trialCode;   // its short code
        QString reportsPath; // problem reports, one JSON body a line
        QString bot;         // the bot's handle
        QString appVersion;  // the version the program runs
        std::chrono::milliseconds operatorDelay{std::chrono::seconds(2)};
    };

    // Serves on `site`; the subscription body is `links` (share links, one a line).
    Service(test::FakeService& site, Options options, QStringList links);
    ~Service();

    // A person answering in the support chat, now.
    void say(const QString& text);
    // A push item the program gets on its next poll. `kind`: news, promo or maintenance;
    // `link`: a torrelin:// deep link, an https address or an action word; may be empty.
    bool push(const QString& kind, const QString& text, const QString& link = {});
    void setUpdate(UpdateOffer offer);
    // The version on offer and the installer's SHA-256, for people and tests.
    QString offeredVersion() const;
    QString installerSha256() const;
    // Problem reports received so far, newest last: "kind · title" each.
    QStringList reports() const;
    // Called with every notable thing the service does, for the sandbox's output.
    void onEvent(std::function<void(const QString&)> sink);

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace torrelin::sandbox
