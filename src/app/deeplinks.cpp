/*
 * Reads the program's own links and acts on them. Parsing is separate from acting: a link is first
 * sorted into a kind with its target, and anything unrecognised becomes none and does nothing. The
 * handler then opens a page, keeps a friend's code or imports a subscription. An import that would
 * replace an existing account needs a yes from the question the window registers, while opening a
 * page may first report the push message that brought the user.
 */
#include "app/deeplinks.h"

#include "app/controller.h"
#include "app/controllerutil.h"
#include "core/base/text.h"
#include "core/subscription/subclient.h"

#include <QHash>
#include <QRegularExpression>

namespace torrelin {

using controllerutil::debugLine;
using controllerutil::errorText;

namespace {

// A repeated key keeps its last value.
QHash<QString, QString> lastQueryItems(const QUrl& url) {
    QHash<QString, QString> items;
    for (const auto& [key, value] : queryItems(url)) {
        items.insert(key, value);
    }
    return items;
}

bool plainCode(const QString& ref) {
    // From 1 to 32 letters, digits, "_" or "-"; a space or other punctuation makes it a bad code.
    static const QRegularExpression code(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
    return code.match(ref).hasMatch();
}

} // namespace

// The host is the one sign-in will reach, read from the same normalised target that sign-in
// uses; the key itself is never shown.
ImportQuestion describeImport(const QString& value) {
    const auto target = SubscriptionClient::parseLoginInput(value);
    if (target && target->url) {
        const QUrl url(*target->url);
        const QString scheme = url.scheme().toLower();
        if ((scheme == u"https" || scheme == u"http") && !url.host().isEmpty()) {
            // Built from the scheme and host alone, so the path, the query and any user name in
            // the address stay out of the question.
            return ImportQuestion{url.host(),
                                  scheme + QStringLiteral("://") + url.host() + QStringLiteral("/…/***")};
        }
    }
    // No host to name, so the question shows just a beginning: "AB12CD" becomes "AB***".
    return ImportQuestion{QString(), value.left(2) + QStringLiteral("***")};
}

DeepLink readDeepLink(const QString& link) {
    const QUrl url(trimBlanks(link), QUrl::TolerantMode);
    if (url.scheme().toLower() != u"torrelin") {
        return {};
    }
    const QString host = url.host().toLower();
    // Taken from the parsed link, whose scheme has already been checked; the host part then names
    // the action.
    const auto query = lastQueryItems(url);
    if (host == u"open") {
        return {DeepLink::Kind::open, query.value(QStringLiteral("to")), query.value(QStringLiteral("msg"))};
    }
    if (host != u"import") {
        return {};
    }
    const QString ref = trimBlanks(query.value(QStringLiteral("ref")));
    // A friend's code wins over "url" and "code" in the same link, even when it is malformed: the
    // link then ends as a bad code and imports nothing.
    if (!ref.isEmpty()) {
        // The code ends up in a toast and in the trial request: no room for a crafted message.
        return {plainCode(ref) ? DeepLink::Kind::friendCode : DeepLink::Kind::badCode, ref, {}};
    }
    QString value = trimBlanks(query.value(QStringLiteral("url")));
    // "code" is read only when "url" is missing or blank.
    if (value.isEmpty()) {
        value = trimBlanks(query.value(QStringLiteral("code")));
    }
    if (value.isEmpty()) {
        return {};
    }
    return {DeepLink::Kind::import_, value, {}};
}

DeepLinks::DeepLinks(AppController& controller) : _c(controller) {}

QCoro::Task<void> DeepLinks::handle(QString link) {
    const DeepLink read = readDeepLink(link);
    switch (read.kind) {
    case DeepLink::Kind::none:
        break;
    case DeepLink::Kind::open:
        co_await _open(read);
        break;
    case DeepLink::Kind::badCode:
        debugLine(QStringLiteral("link: код друга не похож на код"));
        break;
    case DeepLink::Kind::friendCode:
        // A friend's code serves only the trial, so with an account present it is not stored.
        if (_c.engine().hasAccount()) {
            _c.notices().setToast(QStringLiteral("Подарок по коду друга — только для нового аккаунта"));
        } else {
            _c.account().setFriendCode(read.target);
            _c.notices().setToast(QStringLiteral("Код друга ") + read.target +
                                  QStringLiteral(" добавлен — нажмите «Подарок от друга»"));
        }
        break;
    case DeepLink::Kind::import_:
        co_await _import(read.target);
        break;
    }
}

QCoro::Task<void> DeepLinks::_import(QString value) {
    const auto stored = _c.engine().subUrl();
    // An exact comparison with the stored link, made before the question so that opening the same
    // link twice does not ask about replacing an account with itself.
    if (stored && *stored == value) {
        _c.notices().setToast(QStringLiteral("Эта подписка уже добавлена"));
        co_return;
    }
    // Any web page can open an import link: an existing account changes only on the user's yes.
    if (_c.engine().hasAccount()) {
        // With nobody to ask, the answer is taken as no.
        if (!askImport) {
            debugLine(QStringLiteral("import: некому спросить — аккаунт не меняем"));
            co_return;
        }
        // Starts as no, so a question that throws leaves the account unchanged.
        bool yes = false;
        try {
            const ImportQuestion question = describeImport(value);
            yes = co_await askImport(question);
        } catch (...) {
            debugLine(QStringLiteral("import question failed: ") + errorText(std::current_exception()));
        }
        if (!yes) {
            co_return;
        }
    }
    // login() returns text only on failure, so an absent message becomes the success toast.
    const auto message = co_await _c.account().login(value);
    _c.notices().setToast(message.value_or(QStringLiteral("Подписка добавлена — нажмите большую кнопку")));
}

QCoro::Task<void> DeepLinks::_open(DeepLink link) {
    const auto& service = _c.options().service;
    // The message id is reported before navigation, but a failure is only logged and the page
    // still opens.
    if (!link.message.isEmpty() && !_c.options().demo && service) {
        try {
            co_await service->pushOpened(link.message);
        } catch (...) {
            debugLine(QStringLiteral("pushOpened: ") + errorText(std::current_exception()));
        }
    }
    const QString& to = link.target;
    Navigator& nav = _c.nav();
    if (to == u"renew") {
        _c.addresses().openRenew();
    } else if (to == u"support") {
        // The support page needs a service client; without one the link opens nothing.
        if (_c.account().hasApi()) {
            nav.openPage(AppPage::support);
        }
    } else if (to == u"invite") {
        co_await _c.account().inviteFriend();
    } else if (to == u"update") {
        nav.openPage(AppPage::settings);
        co_await _c.updates().check();
    } else if (to == u"connect") {
        const VpnPhase phase = _c.status().state().phase;
        // Connects only from a phase where no tunnel is up or on its way, so a link does not
        // disturb a running connection.
        if (phase != VpnPhase::protected_ && phase != VpnPhase::bypass && phase != VpnPhase::connecting) {
            co_await _c.connection().connect();
        }
    } else if (to.startsWith(QLatin1String("url:https://"))) {
        // Cuts the four characters of "url:" and keeps the address from "https" on. Plain http
        // does not match the prefix above, although open() itself would accept it.
        _c.addresses().open(to.mid(4));
    } else {
        // A plain page name ("settings", "guide", ...) opens that page; the application list
        // has no screen on the desktop.
        for (const AppPage page : {AppPage::settings, AppPage::country, AppPage::diag, AppPage::guide}) {
            if (to == name(page)) {
                nav.openPage(page);
            }
        }
    }
    emit _c.changed();
}

} // namespace torrelin
