/*
 * Plays the service's side of every exchange from one in-memory state: subscriptions, app
 * requests, the cabinet, payment pages and updates. The constructor fills that state and then
 * registers groups of handlers on the site; a handler that needs the state holds a shared pointer
 * to it, and it takes the same mutex as the methods the sandbox calls from outside. A key leads to
 * an account, a cabinet login turns the key into a session, a renewal under that session makes an
 * invoice, and paying the invoice changes the account. The next subscription request then reports
 * the new figures, because its headers are built from the account each time.
 */
#include "service.h"

#include "core/base/json.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace torrelin::sandbox {

namespace {

using Clock = std::chrono::steady_clock;
// In seconds, the unit of Account::expire.
constexpr qint64 kDay = 86400;
// 1073741824 bytes. Being 64-bit, it keeps products such as 100 * kGb from overflowing an int.
constexpr qint64 kGb = 1024LL * 1024 * 1024;

// Used for account keys and session ids. Letters and digits alone need no escaping in a URL path,
// where the key is compared as it arrives, and cannot end a cookie value early.
QString token(int length) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    for (int i = 0; i < length; ++i) {
        // sizeof counts the terminating zero, so 37 - 1 = 36 and the index stays within 0..35.
        out += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]);
    }
    return out;
}

// Returning void lets a handler answer and leave in one statement, "return json(...)".
void json(httplib::Response& response, int status, const Json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// Both strings go in unescaped so that the body can carry markup. The callers pass fixed text, ids
// and amounts; text taken from a request would have to be escaped first.
void html(httplib::Response& response, const QString& title, const QString& body) {
    response.status = 200;
    response.set_content(("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
                          "</title></head><body>" + body + "</body></html>")
                             .toStdString(),
                         "text/html; charset=utf-8");
}

// "2026-12-16T06:25:00": the service's times are UTC without a zone.
std::string utcText(const QDateTime& at) {
    return at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
}

// The last argument of parse turns exceptions off: malformed input gives a value that is no
// object. That, an array or a bare number all become {}, so handlers only have to deal with
// missing fields.
Json parsed(const httplib::Request& request) {
    const Json body = Json::parse(request.body, nullptr, false);
    return body.is_object() ? body : Json::object();
}

// A missing field and one of another type both give an empty string, which callers treat as
// absent: {"id": 5} reads as empty, {"id": "5"} as "5".
QString text(const Json& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Gives 0 for a missing or non-integer field. No pack id and no term is 0, so a renewal with such
// a field ends in its 400 answer.
int number(const Json& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_number_integer() ? it->get<int>() : 0;
}

// A tariff as the cabinet lists it. The id is what a renewal sends as plan_id, and priceMonth is
// the rouble price of one month before the term's discount.
struct Pack {
    int id;
    const char* name;
    int devices;
    double priceMonth;
    bool recommended;
};
// Ids must stay unique, since renewals and payments find a pack by id, and the tariffs answer
// names id 2 as its default.
constexpr Pack kPacks[] = {
    {1, "Один", 1, 199, false}, {2, "Семья", 3, 299, true}, {3, "Команда", 5, 449, false}};
// Months paid at once and the discount in percent. A renewal for a number of months not listed
// here is refused.
constexpr std::pair<int, int> kTerms[] = {{1, 0}, {3, 10}, {6, 15}, {12, 25}};

} // namespace

// Matches exact lower-case names. An unknown name gives nullopt, which the caller can tell apart
// from a deliberate "none".
std::optional<UpdateOffer> updateOfferByName(const QString& name) {
    if (name == u"none") {
        return UpdateOffer::none;
    }
    if (name == u"optional") {
        return UpdateOffer::optional;
    }
    if (name == u"mandatory") {
        return UpdateOffer::mandatory;
    }
    return std::nullopt;
}

// What the handlers and the Service object share. The options, links, origin and installer are set
// by the constructor and only read afterwards; the rest changes while requests run and is touched
// under the mutex.
struct Service::State {
    // Brace initialisers elsewhere fill these fields by position, so a field added or moved here
    // means changing those too.
    struct Account {
        bool trial = false;
        bool deleted = false;
        int devices = 1;
        qint64 expire = 0; // seconds since the epoch
        // Traffic used and, in total, the traffic allowed, in bytes.
        qint64 upload = 0;
        qint64 download = 0;
        qint64 total = 0;
    };
    // An invoice. The id is also the last part of its page's address, key names the account that
    // gets the time, and plan is a Pack id.
    struct Payment {
        int id;
        QString key;
        int plan;
        int months;
        double amount;
        QString status; // "pending", "paid"
        QDateTime at;
    };
    // The chat answer gives the direction as "in" for the user's messages and "out" for the
    // operator's.
    struct Message {
        int id;
        bool fromUser;
        QString text;
        QDateTime at;
    };
    // An item waiting for the program's sync requests. Its id doubles as the position the cursor
    // points to.
    struct PushItem {
        int id;
        QString category;
        QString title;
        QString body;
        QString action;
    };

    Options o;
    QStringList links;
    QString origin; // the site's, for the links it hands out

    mutable std::mutex mutex;
    QMap<QString, Account> accounts;   // by key
    // Each login adds an entry and none is removed, so earlier cookies keep working after a new
    // login.
    QMap<QString, QString> sessions;   // cabinet cookie → key
    // Entries outlive the account: deleting a trial does not let the same device register again.
    QMap<QString, QString> registered; // hwid → key of its trial
    QList<Payment> payments;
    // One chat for the whole sandbox; messages do not record which account wrote them.
    QList<Message> chat;
    // Each reply waits the same delay, so the list is in due order and only its head needs
    // checking. The steady clock keeps the wait unaffected by changes to the system time.
    QList<std::pair<Clock::time_point, QString>> replies; // the operator's, due at
    QList<PushItem> pushes;
    UpdateOffer update = UpdateOffer::none;
    QByteArray installer;
    std::function<void(const QString&)> sink;
    // One counter for chat messages, invoices and push items, so each series rises but may have
    // gaps: a message may get 1, an invoice 2, a push item 3. Starting at 1 leaves 0 free to mean
    // "nothing seen yet" or "no such invoice".
    int next = 1;

    // Called locked, so the sink runs on the calling thread with the mutex held. The mutex is not
    // recursive: a sink that calls back into a locking method such as say() or push() would
    // deadlock, and a slow one holds up other requests.
    void event(const QString& what) {
        if (sink) {
            sink(what);
        }
    }

    // The account a request's bearer token names, alive; nothing else. Called locked.
    Account* bearer(const httplib::Request& request) {
        const std::string header = request.get_header_value("Authorization");
        const std::string prefix = "Bearer ";
        // Searching backwards from position 0 can match only at the start, which makes this a
        // "starts with" test. A missing header reads as empty and fails it too.
        if (header.rfind(prefix, 0) != 0) {
            return nullptr;
        }
        auto it = accounts.find(QString::fromStdString(header.substr(prefix.size())));
        // A deleted account looks like an unknown one, so its requests get 401 from then on. The
        // pointer leads into the map itself: the caller may change the account through it, but
        // only while it holds the lock.
        return it == accounts.end() || it->deleted ? nullptr : &*it;
    }
    // The key of the logged-in account, or an empty string when the cookie is missing or its
    // session unknown. The value ends at a semicolon or white space: "tq_session=ab12; x=1" gives
    // "ab12". Called locked, since it reads the sessions.
    QString cabinet(const httplib::Request& request) const {
        static const QRegularExpression cookie(QStringLiteral("tq_session=([^;\\s]+)"));
        const auto match = cookie.match(QString::fromStdString(request.get_header_value("Cookie")));
        return match.hasMatch() ? sessions.value(match.captured(1)) : QString();
    }
    // The operator's replies that are due join the chat. Called locked.
    void deliverReplies() {
        // No timer runs this; it happens when the chat is read or the operator speaks. A reply
        // gets its id and time here, not when it was queued, so ids keep rising in chat order even
        // if the user wrote again meanwhile.
        const auto now = Clock::now();
        while (!replies.isEmpty() && replies.first().first <= now) {
            chat.append({next++, false, replies.takeFirst().second, QDateTime::currentDateTimeUtc()});
        }
    }
    // The program's own version with its last part raised by one, after padding to three parts:
    // "1.4" gives "1.4.1", "1.4.9" gives "1.4.10". It reads only the options, so it needs no lock.
    QString offeredVersion() const {
        QStringList parts = o.appVersion.split(u'.');
        while (parts.size() < 3) {
            parts << QStringLiteral("0");
        }
        parts.last() = QString::number(parts.last().toInt() + 1);
        return parts.join(u'.');
    }
    // The manifest's address and the download handler both take the name from here, so they agree.
    // Its fixed beginning is also part of the prefix serveUpdate registers; change the two
    // together.
    QString installerName() const {
        return QStringLiteral("Torrelin-Setup-") + offeredVersion() + QStringLiteral(".exe");
    }

    // The site's routes by concern, each group registered by one function; every handler
    // holds the state.
    static void serveSubscriptions(test::FakeService& site, const std::shared_ptr<State>& state);
    static void serveAccount(test::FakeService& site, const std::shared_ptr<State>& state);
    static void serveSupport(test::FakeService& site, const std::shared_ptr<State>& state);
    static void servePush(test::FakeService& site, const std::shared_ptr<State>& state);
    static void serveCabinet(test::FakeService& site, const std::shared_ptr<State>& state);
    static void serveRenewal(test::FakeService& site, const std::shared_ptr<State>& state);
    static void serveUpdate(test::FakeService& site, const std::shared_ptr<State>& state);
};

void Service::State::serveSubscriptions(test::FakeService& site, const std::shared_ptr<State>& state) {
    // Subscriptions, whose headers follow the account, and the short codes that lead to them.
    site.routePrefix(QStringLiteral("/sub/"), [state](const httplib::Request& request,
                                                      httplib::Response& response) {
        // Drops the five characters of "/sub/"; the rest must equal an account's key exactly.
        const QString key = QString::fromStdString(request.path).mid(5);
        std::lock_guard lock(state->mutex);
        const auto it = state->accounts.constFind(key);
        if (it == state->accounts.constEnd()) {
            response.status = 404;
            return;
        }
        response.set_header("profile-title", it->trial ? "Torrelin sandbox · пробный" : "Torrelin sandbox");
        response.set_header("profile-update-interval", "1");
        response.set_header("support-url", ("https://t.me/" + state->o.bot).toStdString());
        response.set_header("x-tq-bot", state->o.bot.toStdString());
        // Read from the account at each request, so a paid invoice turns "trial" into "paid" at
        // the next fetch.
        response.set_header("x-tq-plan", it->trial ? "trial" : "paid");
        // A deleted account's subscription still parses; the status says what happened.
        if (it->deleted) {
            response.set_header("x-tq-status", "device_deleted");
        }
        response.set_header("subscription-userinfo",
                            QStringLiteral("upload=%1; download=%2; total=%3; expire=%4")
                                .arg(it->upload)
                                .arg(it->download)
                                .arg(it->total)
                                .arg(it->expire)
                                .toStdString());
        response.status = 200;
        // The links are one per line, then base64 over the whole list. All accounts get the same
        // routes; only the headers differ.
        response.set_content(state->links.join(u'\n').toUtf8().toBase64().toStdString(),
                             "text/plain; charset=utf-8");
    });
    // Codes exist just for the two accounts made at construction. A trial registered later gets
    // its subscription address directly in the answer.
    site.serveCode(state->o.code, 302, site.subUrl(state->o.key));
    site.serveCode(state->o.trialCode, 302, site.subUrl(state->o.trialKey));
}

// The register handler also captures the site by reference, to build subscription addresses, so
// the site must outlive its handlers.
void Service::State::serveAccount(test::FakeService& site, const std::shared_ptr<State>& state) {
    // The program's account requests: its trial, the referral link, deletion, the connected notice.
    // Trial accounts made on the device, one per device; a friend's code adds days.
    site.route(QStringLiteral("/api/app/register"), [state, &site](const httplib::Request& request,
                                                                   httplib::Response& response) {
        const Json body = parsed(request);
        const QString hwid = text(body, "hwid");
        std::lock_guard lock(state->mutex);
        if (hwid.isEmpty()) {
            return json(response, 400, {{"detail", "нет hwid"}});
        }
        // Checked before a key is made, so a repeated request leaves the device's first trial
        // untouched.
        if (state->registered.contains(hwid)) {
            return json(response, 409, {{"error", "device_has_account"}, {"hint", "пробный период уже был"}});
        }
        const QString key = token(24);
        // Only the prefix counts, the one the referral answer below puts before its codes: such a
        // code gives 7 days, another or none gives 3.
        const bool friendCode = text(body, "ref").startsWith(QStringLiteral("REF-"));
        const int days = friendCode ? 7 : 3;
        // In field order: trial, not deleted, one device, the expiry, nothing used yet, 10 GB
        // allowed.
        state->accounts.insert(
            key, {true, false, 1, QDateTime::currentSecsSinceEpoch() + days * kDay, 0, 0, 10 * kGb});
        state->registered.insert(hwid, key);
        state->event(QStringLiteral("trial account made for this device: %1 days").arg(days));
        json(response, 200, {{"ok", true}, {"sub_url", site.subUrl(key).toStdString()}, {"days", days}});
    });

    site.route(QStringLiteral("/api/app/referral"), [state](const httplib::Request& request,
                                                            httplib::Response& response) {
        std::lock_guard lock(state->mutex);
        if (!state->bearer(request)) {
            return json(response, 401, {{"detail", "unauthorized"}});
        }
        // Built from the first six characters of the main account's key, whichever account asks: a
        // key starting "abc123" gives "REF-ABC123".
        const std::string code = "REF-" + state->o.key.left(6).toUpper().toStdString();
        json(response, 200,
             {{"code", code}, {"link", "https://t.me/" + state->o.bot.toStdString() + "?start=" + code}});
    });

    site.route(QStringLiteral("/api/app/account/delete"),
               [state](const httplib::Request& request, httplib::Response& response) {
                   std::lock_guard lock(state->mutex);
                   State::Account* account = state->bearer(request);
                   if (!account) {
                       return json(response, 401, {{"detail", "unauthorized"}});
                   }
                   // Marked, not removed: the subscription must still find the account to report
                   // "device_deleted", while bearer() and the cabinet login refuse it.
                   account->deleted = true;
                   state->event(QStringLiteral("account deleted"));
                   json(response, 200, {{"deleted", true}});
               });

    // A fixed answer that touches no state and asks for no token.
    site.route(QStringLiteral("/api/app/connected"),
               test::TestServer::reply(200, "{}", {}, QStringLiteral("application/json")));
}

void Service::State::serveSupport(test::FakeService& site, const std::shared_ptr<State>& state) {
    // The chat, where the operator answers a moment later, and problem reports, one a line.
    site.route(QStringLiteral("/api/app/support"), [state](const httplib::Request& request,
                                                           httplib::Response& response) {
        std::lock_guard lock(state->mutex);
        if (!state->bearer(request)) {
            return json(response, 401, {{"detail", "unauthorized"}});
        }
        // The same path serves both directions: POST adds a message, any other method reads the
        // chat.
        if (request.method == "POST") {
            const QString message = text(parsed(request), "text").trimmed();
            if (message.isEmpty()) {
                return json(response, 400, {{"detail", "пустое сообщение"}});
            }
            state->chat.append({state->next++, true, message, QDateTime::currentDateTimeUtc()});
            // Only queued here. It shows up in the first chat request made after the delay has
            // passed.
            state->replies.append({Clock::now() + state->o.operatorDelay,
                                   QStringLiteral("Здравствуйте! Это поддержка песочницы. Получили: «") +
                                       message + QStringLiteral("» — разбираемся.")});
            state->event(QStringLiteral("support got: ") + message);
            return json(response, 200, {{"ok", true}});
        }
        // Has to come before the list is built, or a reply already due would be missing until the
        // next request.
        state->deliverReplies();
        Json messages = Json::array();
        for (const auto& m : state->chat) {
            messages.push_back({{"id", std::to_string(m.id)},
                                {"dir", m.fromUser ? "in" : "out"},
                                {"text", m.text.toStdString()},
                                {"created_at", utcText(m.at)}});
        }
        json(response, 200, {{"messages", messages}});
    });

    site.route(QStringLiteral("/api/app/report"),
               [state](const httplib::Request& request, httplib::Response& response) {
                   {
                       // The inner scope ends before the answer is built. The file, declared after
                       // the lock, is closed first, so reports() cannot read a half-written line
                       // and two reports cannot mix.
                       std::lock_guard lock(state->mutex);
                       QFile f(state->o.reportsPath);
                       if (f.open(QIODevice::Append)) {
                           // The body is stored as received, not re-encoded, so one report a line
                           // holds as long as bodies contain no line breaks.
                           f.write(QByteArray::fromStdString(request.body) + '\n');
                       }
                       const Json body = parsed(request);
                       state->event(QStringLiteral("problem report: ") + text(body, "kind") +
                                    QStringLiteral(" · ") + text(body, "title"));
                   }
                   json(response, 200, {{"ok", true}});
               });
}

void Service::State::servePush(test::FakeService& site, const std::shared_ptr<State>& state) {
    // An item opened from the desktop's notification.
    site.route(QStringLiteral("/api/app/push/opened"),
               [state](const httplib::Request& request, httplib::Response& response) {
                   {
                       std::lock_guard lock(state->mutex);
                       state->event(QStringLiteral("push opened: ") + text(parsed(request), "id"));
                   }
                   json(response, 200, Json::object());
               });

    // Push: every item after the cursor; the cursor is the last item's id.
    site.route(QStringLiteral("/api/app/sync"), [state](const httplib::Request& request,
                                                        httplib::Response& response) {
        // The cursor travels as a string. A missing or non-numeric one becomes 0, below every id,
        // and brings all items.
        const int cursor = text(parsed(request), "cursor").toInt();
        std::lock_guard lock(state->mutex);
        Json items = Json::array();
        // Starting from the caller's cursor makes an answer without new items hand the same cursor
        // back.
        int last = cursor;
        for (const auto& item : state->pushes) {
            if (item.id > cursor) {
                items.push_back({{"id", std::to_string(item.id)},
                                 {"category", item.category.toStdString()},
                                 {"title", item.title.toStdString()},
                                 {"body", item.body.toStdString()},
                                 {"action", item.action.toStdString()}});
                // Items are stored in rising id order, so the last one taken has the highest id.
                // With ids 2, 5 and 6, cursor "2" brings 5 and 6 and returns "6"; asking with "6"
                // brings nothing and returns "6" again.
                last = item.id;
            }
        }
        // With nothing sent so far and no cursor given, the cursor stays an empty string instead
        // of "0".
        json(response, 200, {{"items", items}, {"cursor", last > 0 ? std::to_string(last) : std::string()}});
    });
}

void Service::State::serveCabinet(test::FakeService& site, const std::shared_ptr<State>& state) {
    // A session per login, the tariffs and the payments so far.
    site.route(QStringLiteral("/api/cabinet/login"),
               [state](const httplib::Request& request, httplib::Response& response) {
                   // The token the program logs in with is the account's key.
                   const QString key = text(parsed(request), "token");
                   std::lock_guard lock(state->mutex);
                   const auto it = state->accounts.constFind(key);
                   if (it == state->accounts.constEnd() || it->deleted) {
                       return json(response, 401, {{"detail", "нет такого ключа"}});
                   }
                   const QString session = token(32);
                   state->sessions.insert(session, key);
                   // The name must match the one cabinet() looks for. Secure makes a client send
                   // the cookie back over HTTPS only.
                   response.set_header(
                       "Set-Cookie", ("tq_session=" + session + "; Path=/; HttpOnly; Secure").toStdString());
                   json(response, 200, {{"ok", true}});
               });
    site.route(QStringLiteral("/api/cabinet/tariffs"), [state](const httplib::Request& request,
                                                               httplib::Response& response) {
        std::lock_guard lock(state->mutex);
        if (state->cabinet(request).isEmpty()) {
            return json(response, 401, {{"detail", "войдите в кабинет"}});
        }
        Json packs = Json::array();
        for (const Pack& p : kPacks) {
            packs.push_back({{"id", p.id},
                             {"name", p.name},
                             {"devices", p.devices},
                             {"price_month", p.priceMonth},
                             {"recommended", p.recommended}});
        }
        Json terms = Json::array();
        for (const auto& [months, discount] : kTerms) {
            terms.push_back({{"months", months}, {"discount_pct", discount}});
        }
        // The defaults refer to entries of kPacks and kTerms, here the three-device pack for three
        // months, and have to change with those tables.
        json(response, 200, {{"packs", packs}, {"terms", terms}, {"default_pack", 2}, {"default_months", 3}});
    });
    site.route(QStringLiteral("/api/cabinet/payments/history"),
               [state](const httplib::Request& request, httplib::Response& response) {
                   std::lock_guard lock(state->mutex);
                   const QString key = state->cabinet(request);
                   if (key.isEmpty()) {
                       return json(response, 401, {{"detail", "войдите в кабинет"}});
                   }
                   Json list = Json::array();
                   // Payments are appended as they are made, so walking backwards lists the newest
                   // first.
                   for (auto it = state->payments.crbegin(); it != state->payments.crend(); ++it) {
                       if (it->key == key) {
                           list.push_back({{"id", it->id},
                                           {"status", it->status.toStdString()},
                                           {"amount", it->amount},
                                           {"period_months", it->months},
                                           {"created_at", utcText(it->at)}});
                       }
                   }
                   json(response, 200, list);
               });
}

void Service::State::serveRenewal(test::FakeService& site, const std::shared_ptr<State>& state) {
    // An invoice per renewal, paid on its page.
    site.route(QStringLiteral("/api/cabinet/subscription/renew"), [state](const httplib::Request& request,
                                                                          httplib::Response& response) {
        const Json body = parsed(request);
        std::lock_guard lock(state->mutex);
        const QString key = state->cabinet(request);
        if (key.isEmpty()) {
            return json(response, 401, {{"detail", "войдите в кабинет"}});
        }
        const int plan = number(body, "plan_id");
        const int months = number(body, "period_months");
        const auto pack =
            std::find_if(std::begin(kPacks), std::end(kPacks), [&](const Pack& p) { return p.id == plan; });
        const auto term = std::find_if(std::begin(kTerms), std::end(kTerms),
                                       [&](const auto& t) { return t.first == months; });
        // Both searches must succeed before their results are dereferenced below.
        if (pack == std::end(kPacks) || term == std::end(kTerms)) {
            return json(response, 400, {{"detail", "Такого тарифа нет"}});
        }
        // Multiplying by the percentage left gives the sum in hundredths of a rouble, which is
        // rounded to a whole number and then divided. Pack 2 for 3 months: 299 * 3 * 90 = 80730,
        // so 807.3 roubles.
        const double amount = std::round(pack->priceMonth * months * (100 - term->second)) / 100;
        const int id = state->next++;
        // The account stays as it is until the invoice is paid on its page.
        state->payments.append(
            {id, key, plan, months, amount, QStringLiteral("pending"), QDateTime::currentDateTimeUtc()});
        state->event(QStringLiteral("invoice %1: %2 · %3 мес. · %4 ₽")
                         .arg(id)
                         .arg(QString::fromUtf8(pack->name))
                         .arg(months)
                         .arg(amount));
        json(
            response, 200,
            {{"payment_url", (state->origin + QStringLiteral("/pay/") + QString::number(id)).toStdString()}});
    });
    // The payment page the program opens in the browser; "Оплатить" pays.
    site.routePrefix(
        QStringLiteral("/pay/"), [state](const httplib::Request& request, httplib::Response& response) {
            // Drops "/pay/". Anything that is not a number becomes 0, which no invoice has, and so
            // ends in 404.
            const int id = QString::fromStdString(request.path).mid(5).toInt();
            std::lock_guard lock(state->mutex);
            const auto payment = std::find_if(state->payments.begin(), state->payments.end(),
                                              [&](const State::Payment& p) { return p.id == id; });
            if (payment == state->payments.end()) {
                response.status = 404;
                return;
            }
            const QString sum = QString::number(payment->amount) + QStringLiteral(" ₽");
            // The status check makes payment count once: repeating the POST, as a page reload
            // does, adds no more time and just shows the paid page.
            if (request.method == "POST" && payment->status != u"paid") {
                payment->status = QStringLiteral("paid");
                // The key came from a login that found the account, and accounts are never
                // removed, so this finds an entry and does not create one.
                State::Account& account = state->accounts[payment->key];
                const qint64 now = QDateTime::currentSecsSinceEpoch();
                // Counts from the later of now and the current expiry, with 30 days to a month.
                // Three months bought with 10 days left give 100 days; bought a week after expiry,
                // they give 90 days from now.
                account.expire = std::max(account.expire, now) + payment->months * 30 * kDay;
                // A new period starts with no traffic used and 100 GB allowed, whichever pack was
                // bought.
                account.upload = 0;
                account.download = 0;
                account.total = 100 * kGb;
                account.trial = false;
                const Pack* pack = std::find_if(std::begin(kPacks), std::end(kPacks),
                                                [&](const Pack& p) { return p.id == payment->plan; });
                account.devices = pack != std::end(kPacks) ? pack->devices : account.devices;
                state->event(QStringLiteral("invoice %1 paid: %2").arg(id).arg(sum));
            }
            // Reached by the POST that has just paid and by later visits alike, so both show the
            // same page.
            if (payment->status == u"paid") {
                return html(response, QStringLiteral("Оплачено"),
                            QStringLiteral("<h1>Оплачено</h1><p>") + sum +
                                QStringLiteral(". Вернитесь в Torrelin — подписка уже продлена.</p>"));
            }
            // The form names no action, so the browser posts back to this same address.
            html(response, QStringLiteral("Оплата"),
                 QStringLiteral("<h1>Счёт %1</h1><p>%2 мес. · %3</p>"
                                "<form method=\"post\"><button type=\"submit\">Оплатить</button></form>")
                     .arg(id)
                     .arg(payment->months)
                     .arg(sum));
        });
}

void Service::State::serveUpdate(test::FakeService& site, const std::shared_ptr<State>& state) {
    // The update on offer, when there is one, and its installer.
    site.route(QStringLiteral("/app/windows.json"), [state](const httplib::Request&,
                                                            httplib::Response& response) {
        std::lock_guard lock(state->mutex);
        // Having no update is reported as a missing manifest.
        if (state->update == UpdateOffer::none) {
            response.status = 404;
            return;
        }
        // Digest and size are computed from the very bytes the download handler sends, so a
        // program that checks its download finds them equal.
        json(response, 200,
             {{"version", state->offeredVersion().toStdString()},
              {"url", (state->origin + QStringLiteral("/app/") + state->installerName()).toStdString()},
              {"sha256",
               QCryptographicHash::hash(state->installer, QCryptographicHash::Sha256).toHex().toStdString()},
              {"size", state->installer.size()},
              {"notes", "Песочница: новая версия ничего не меняет."},
              {"mandatory", state->update == UpdateOffer::mandatory}});
    });
    site.routePrefix(QStringLiteral("/app/Torrelin-Setup-"), [state](const httplib::Request& request,
                                                                     httplib::Response& response) {
        std::lock_guard lock(state->mutex);
        // The route matches by prefix, so the whole path is compared here; another version's
        // installer is not found. Withdrawing the offer withdraws the download as well.
        if (state->update == UpdateOffer::none ||
            QString::fromStdString(request.path) != QStringLiteral("/app/") + state->installerName()) {
            response.status = 404;
            return;
        }
        response.status = 200;
        response.set_content(state->installer.toStdString(), "application/octet-stream");
    });
}

// The state is filled without the lock, so this has to be finished before the handlers below are
// registered. serveSubscriptions also reads the codes and keys as it registers.
Service::Service(test::FakeService& site, Options options, QStringList links)
    : _state(std::make_shared<State>()) {
    State& s = *_state;
    s.o = std::move(options);
    s.links = std::move(links);
    s.origin = site.origin();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The main account: paid, three devices, 30 days left, about 1.2 GB sent and 9 GB received out
    // of 100 GB.
    s.accounts.insert(s.o.key, {false, false, 3, now + 30 * kDay, 1288490188, 9663676416, 100 * kGb});
    s.accounts.insert(s.o.trialKey, {true, false, 1, now + 3 * kDay, 0, 0, 10 * kGb});
    // The installer stand-in: a script that says what it is, padded so a download shows progress.
    s.installer = "#!/bin/sh\necho 'Torrelin sandbox installer: nothing is installed.'\nexit 0\n";
    // Opens a shell comment that holds the padding, so the file remains a valid script.
    s.installer += '#';
    // Leaves one byte for the closing line break, which makes the file exactly 524288 bytes.
    s.installer += QByteArray(512 * 1024 - s.installer.size() - 1, '#');
    s.installer += '\n';

    State::serveSubscriptions(site, _state);
    State::serveAccount(site, _state);
    State::serveSupport(site, _state);
    State::servePush(site, _state);
    State::serveCabinet(site, _state);
    State::serveRenewal(site, _state);
    State::serveUpdate(site, _state);
}

Service::~Service() = default;

// Speaks as the operator. Replies already due go in first, so the chat keeps its order in time.
void Service::say(const QString& text) {
    std::lock_guard lock(_state->mutex);
    _state->deliverReplies();
    _state->chat.append({_state->next++, false, text, QDateTime::currentDateTimeUtc()});
}

// Queues an item for the next sync request. An unknown kind or an empty text returns false and
// changes nothing.
bool Service::push(const QString& kind, const QString& text, const QString& link) {
    // Each kind gives the item's category and title. The two names may differ: "maintenance" is
    // sent under the category "service".
    static const QMap<QString, std::pair<QString, QString>> kinds{
        {QStringLiteral("news"), {QStringLiteral("news"), QStringLiteral("Новости Torrelin")}},
        {QStringLiteral("promo"), {QStringLiteral("promo"), QStringLiteral("Скидка для вас")}},
        {QStringLiteral("maintenance"), {QStringLiteral("service"), QStringLiteral("Технические работы")}}};
    if (!kinds.contains(kind) || text.isEmpty()) {
        return false;
    }
    // The item's action: what a deep link's "to" names, "url:" and an address, or the word.
    QString action = link;
    // A deep link with "to=plans" in its query becomes "plans", a web address is kept whole behind
    // "url:", and a plain word has no scheme and passes unchanged.
    const QUrl url(link);
    if (url.scheme() == u"torrelin") {
        action = QUrlQuery(url).queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded);
    } else if (url.scheme() == u"https") {
        action = QStringLiteral("url:") + link;
    }
    std::lock_guard lock(_state->mutex);
    _state->pushes.append({_state->next++, kinds[kind].first, kinds[kind].second, text, action});
    return true;
}

// Announces nothing by itself; the program learns of the offer when it next asks for the manifest.
void Service::setUpdate(UpdateOffer offer) {
    std::lock_guard lock(_state->mutex);
    _state->update = offer;
}

// Takes no lock because the options do not change after construction. It names a version even
// while no update is on offer.
QString Service::offeredVersion() const {
    return _state->offeredVersion();
}

// The digest the manifest states, computed the same way from the same bytes.
QString Service::installerSha256() const {
    std::lock_guard lock(_state->mutex);
    return QString::fromLatin1(
        QCryptographicHash::hash(_state->installer, QCryptographicHash::Sha256).toHex());
}

// Reads the report file back as "kind · title" lines, under the lock that also covers its writing.
// A file that cannot be opened gives an empty list.
QStringList Service::reports() const {
    std::lock_guard lock(_state->mutex);
    QStringList out;
    QFile f(_state->o.reportsPath);
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : f.readAll().split('\n')) {
            const Json body = Json::parse(line.toStdString(), nullptr, false);
            // Skips lines that are not JSON objects, among them the empty piece after the final
            // line break.
            if (body.is_object()) {
                out << text(body, "kind") + QStringLiteral(" · ") + text(body, "title");
            }
        }
    }
    return out;
}

// Replaces the previous sink; an empty function turns the events off. The sink will run with the
// mutex held.
void Service::onEvent(std::function<void(const QString&)> sink) {
    std::lock_guard lock(_state->mutex);
    _state->sink = std::move(sink);
}

} // namespace torrelin::sandbox
