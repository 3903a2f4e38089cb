#pragma once

#include "app/controllerservice.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace torrelin {

class AppController;

// The words of the account's outcomes, one place for each.
// The toast after deletion: the service's "deleted", "scheduled" or anything else.
QString deletionText(const QString& outcome);
// The toast once a trial account is signed in.
QString trialReadyText(int days);
// The message the user sends a friend.
QString invitationText(const ReferralLink& referral);

// Sign-in, the trial, deletion and invitations, with the service client made fresh for each.
class AccountActions {
public:
    explicit AccountActions(AppController& controller);

    // A fresh service client on the stored link; absent in demo mode or without a link.
    std::unique_ptr<AccountApi> api() const;
    bool hasApi() const;

    // The text to show when sign-in failed.
    QCoro::Task<std::optional<QString>> login(QString text);
    QCoro::Task<std::optional<QString>> registerTrial(QString code);
    // Signs out whatever the service answers; the text shown.
    QCoro::Task<QString> deleteAccount();
    // Back to the start: no pages, no pending settings, the push poller forgetting its place.
    QCoro::Task<void> logout();
    QCoro::Task<void> inviteFriend();

    bool loggingIn() const { return _loggingIn; }
    // The friend's code a link brought, for the trial.
    std::optional<QString> friendCode() const { return _friendCode; }
    void setFriendCode(std::optional<QString> code) { _friendCode = std::move(code); }

private:
    AppController& _c;
    bool _loggingIn = false;
    std::optional<QString> _friendCode;
};

} // namespace torrelin
