#pragma once

#include "core/base/deviceinfo.h"
#include "core/base/json.h"
#include "core/service/appapi.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace torrelin {

// What the controller asks of the service API and the push bridge. The service client and
// the push bridge plug in behind these small interfaces, so the controller can be driven
// over scripted ones and never reaches the network itself.

struct SupportEntry {
    QString id;
    bool fromUser = false; // false: a reply from support
    QString text;
    QDateTime createdAt;

    bool operator==(const SupportEntry&) const = default;
};

struct TrialOutcome {
    std::optional<QString> subUrl;
    int days = 0;
    std::optional<QString> error;
};

struct ReferralLink {
    QString code;
    QString link;
};

// The calls on one account, made fresh for each use from the stored subscription link.
class AccountApi {
public:
    virtual ~AccountApi() = default;
    // Throws on network and HTTP failures.
    virtual QCoro::Task<QList<SupportEntry>> supportList() = 0;
    // True when the service took the message; throws on network failures.
    virtual QCoro::Task<bool> supportSend(QString text) = 0;
    virtual QCoro::Task<std::optional<ReferralLink>> referral() = 0;
    // "deleted", "scheduled" or "error".
    virtual QCoro::Task<QString> deleteAccount() = 0;
    virtual QCoro::Task<bool> report(Json fields) = 0;
    virtual QCoro::Task<void> connected() = 0;
    // Renewal: one client serves one renewal screen and keeps its cabinet session. Clients
    // without the cabinet throw, and the screen falls back to the cabinet page.
    virtual QCoro::Task<Tariffs> tariffs();
    // The payment page address; throws with the text to show.
    virtual QCoro::Task<QString> renew(qint64 planId, qint64 months);
    virtual QCoro::Task<std::optional<QString>> lastPaymentStatus();
};

class ServiceClient {
public:
    virtual ~ServiceClient() = default;
    virtual std::unique_ptr<AccountApi> account(QString subUrl,
                                                std::function<std::optional<quint16>()> tunnelPort) = 0;
    // Never throws: failures come back as the outcome's error text.
    virtual QCoro::Task<TrialOutcome> registerTrial(DeviceInfo device, std::optional<QString> ref) = 0;
    virtual QCoro::Task<void> pushOpened(QString id) = 0;
};

// Where the push poller asks and as whom.
struct PushTarget {
    QString base; // scheme, host and port of the subscription link, or the service site
    std::optional<QString> token;
    QString hwid;
    QString os;
    QString model;
    QString version;
    QStringList catsOff;

    bool operator==(const PushTarget&) const = default;
};

class PushChannel {
public:
    virtual ~PushChannel() = default;
    virtual void configure(PushTarget target) = 0;
    virtual QCoro::Task<void> reset() = 0;
    // Whether the system lets the application show notifications.
    virtual QCoro::Task<bool> enabled() = 0;
    virtual void openSettings() = 0;
};

} // namespace torrelin
