#pragma once

#include "core/base/buildsettings.h"
#include "core/base/deviceinfo.h"
#include "core/base/json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

namespace torrelin {

// What push polling sends to the service: where, as whom, and which categories are muted.
struct PushConfig {
    QString base;                 // scheme, host and port of the subscription URL, or the site
    std::optional<QString> token; // the subscription key, absent without a subscription
    QString hwid;
    QString os;
    QString model;
    QString version;
    QStringList catsOff;

    bool operator==(const PushConfig&) const = default;
};

struct PushItem {
    QString id;
    QString title;
    QString body;
    QString action; // "renew", "url:https://…", … ; may be empty

    bool operator==(const PushItem&) const = default;
};

struct SyncResult {
    QList<PushItem> items;
    QString cursor; // may be empty
};

struct SupportMsg {
    QString id;
    bool fromUser = false; // written by the user, not a reply from support
    QString text;
    QDateTime createdAt; // local time
};

struct TariffPack {
    qint64 id = 0;
    qint64 devices = 1;
    double priceMonth = 0;
    bool recommended = false;
};

struct TariffTerm {
    qint64 months = 0;
    qint64 discountPct = 0;
};

struct Tariffs {
    QList<TariffPack> packs;
    QList<TariffTerm> terms;
    std::optional<qint64> defaultPack;
    qint64 defaultMonths = 1;

    // In whole roubles: round(priceMonth × months × (100 − discount) / 100), half away from
    // zero, computed in hundredths of a rouble so no binary fraction decides a rounding. A
    // discount outside 0..100 and negative terms are clamped: a plan never costs less than nothing.
    static qint64 price(const TariffPack& pack, const TariffTerm& term);
    // A monthly price in whole roubles, rounded half away from zero.
    static qint64 monthly(double priceMonth);
    // The pack with the id (the first pack when none matches); the term with the months (the
    // first term when none matches). The lists must not be empty.
    const TariffPack& pack(std::optional<qint64> id) const;
    const TariffTerm& term(std::optional<qint64> months) const;
};

// Outcome of creating a trial account: either a subscription URL (with its free days) or a
// message for the user.
struct RegisterResult {
    std::optional<QString> subUrl;
    qint64 days = 0;
    std::optional<QString> message;
};

struct Referral {
    QString code;
    QString link;
};

// A service answer the operation could not use; `text` is what callers show or log.
class ApiError : public std::runtime_error {
public:
    ApiError(QString text, int status);
    const QString& text() const { return _text; }
    int status() const { return _status; }

private:
    QString _text;
    int _status;
};

// Endpoints and limits of the API client. The program uses the build-time values; tests point
// `siteBase` at the fake service, trust its CA and shorten the limits they wait out.
struct AppApiSettings {
    QString siteBase; // "https://" + site host
    QString userAgent;
    std::chrono::milliseconds connectLimit{8000};
    std::chrono::milliseconds stageLimit{20000}; // response headers; the body gets as long again
    int maxRedirects = 5;
    // The longest answer read; a longer one is cut there and counts as no JSON at all.
    qint64 bodyCap = qint64{4} * 1024 * 1024;
    QList<QSslCertificate> caCertificates;

    QString appVersion; // named in support messages

    static AppApiSettings fromBuild(const BuildSettings& build);
};

// The service's JSON API on the origin of the user's subscription URL, with the key from that
// URL as the credential. A request goes out directly first and, when that fails at the network
// level while the tunnel is up, once more through the tunnel's local HTTP port. One instance
// per operation or short screen visit; the cabinet session cookie lives only in it.
class AppApi {
public:
    using TunnelPort = std::function<std::optional<quint16>()>;

    struct Answer {
        int status = 0;
        std::optional<Json> body; // absent when empty, not JSON or over the cap
    };

    AppApi(const QString& subUrl, DeviceInfo device, TunnelPort tunnelPort, AppApiSettings settings);

    // "https://" + site host + "/sub/_": the URL of calls made without a subscription.
    static QString anonymousUrl(const AppApiSettings& settings);

    // `register` is a reserved word in C++. Never throws.
    static QCoro::Task<RegisterResult> registerDevice(DeviceInfo device, std::optional<QString> referralCode,
                                                      AppApiSettings settings);
    // Absent on every failure (logged with tag "push").
    static QCoro::Task<std::optional<SyncResult>> sync(PushConfig config, QString cursor,
                                                       AppApiSettings settings);
    // Failures are ignored.
    static QCoro::Task<void> pushOpened(QString pushId, DeviceInfo device, AppApiSettings settings);

    // Throws ApiError "support " + status; network errors (HttpError) pass.
    QCoro::Task<QList<SupportMsg>> supportList();
    // True when the service took it; network errors pass.
    QCoro::Task<bool> supportSend(QString text);
    QCoro::Task<std::optional<Referral>> referral();
    // "deleted", "scheduled" or "error".
    QCoro::Task<QString> deleteAccount();
    // True when the service took the report; never throws.
    QCoro::Task<bool> report(Json fields);
    // Failures are ignored.
    QCoro::Task<void> connected();
    // Throws ApiError "tariffs " + status (and the cabinet login's errors).
    QCoro::Task<Tariffs> tariffs();
    // The payment page address. Throws ApiError with the server's "detail" or a status text.
    QCoro::Task<QString> renew(qint64 planId, qint64 months);
    // Status of the newest payment; cabinet login errors pass.
    QCoro::Task<std::optional<QString>> lastPaymentStatus();

    const QString& base() const { return _base; }
    const QString& token() const { return _token; }
    const std::optional<QString>& sessionCookie() const { return _sessionCookie; }

    // Response decoding, kept apart from the exchanges so it can be fuzzed.
    static RegisterResult decodeRegister(int status, const std::optional<Json>& body);
    static std::optional<SyncResult> decodeSync(int status, const std::optional<Json>& body);
    static QList<SupportMsg> decodeSupportList(int status, const std::optional<Json>& body,
                                               const QDateTime& now);
    static Tariffs decodeTariffs(int status, const std::optional<Json>& body);
    // The body bytes as JSON: absent when empty, not strict UTF-8 or not JSON.
    static std::optional<Json> decodeBody(const QByteArray& bytes);

private:
    // Direct first, then once through the tunnel when that may help. Throws HttpError only.
    QCoro::Task<Answer> _call(QByteArray method, QString path, bool bearer = true,
                              std::optional<Json> body = std::nullopt, bool cookie = false);
    // One request on one route, following GET redirects by hand. `sent` turns true once the
    // server may have seen the request.
    QCoro::Task<Answer> _callVia(std::optional<quint16> proxyPort, QByteArray method, QString path,
                                 bool bearer, std::optional<Json> body, bool cookie, bool* sent);
    QCoro::Task<void> _login();

    QString _base;
    QString _token;
    DeviceInfo _device;
    TunnelPort _tunnelPort;
    AppApiSettings _settings;
    std::optional<QString> _sessionCookie;
};

} // namespace torrelin
