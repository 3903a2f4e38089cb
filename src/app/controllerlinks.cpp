// Deep links ("torrelin://import?…", "torrelin://open?…") and the close-to-tray question.
#include "app/controller.h"

#include "app/controllerutil.h"
#include "core/base/text.h"
#include "core/subscription/subclient.h"

#include <QHash>
#include <QRegularExpression>
#include <QUrl>

namespace torrelin {

using controllerutil::debugLine;
using controllerutil::errorText;

namespace {

// A repeated key keeps its last value.
QHash<QString, QString> lastQueryItems(const QUrl& url) {
    // Later pairs overwrite earlier ones, so a query of a=1 then a=2 yields 2.
    QHash<QString, QString> items;
    for (const auto& [key, value] : queryItems(url)) {
        items.insert(key, value);
    }
    return items;
}

// What the import question may show: the host, and never the key itself. The host is the one
// sign-in will reach, read from the same normalised target that sign-in uses.
ImportQuestion describeImport(const QString& value) {
    // A value that does not parse, has no link in its target, or whose scheme is neither http nor
    // https falls through to the masked form at the end.
    const auto target = SubscriptionClient::parseLoginInput(value);
    if (target && target->url) {
        const QUrl url(*target->url);
        const QString scheme = url.scheme().toLower();
        if ((scheme == u"https" || scheme == u"http") && !url.host().isEmpty()) {
            // The path and query are replaced by a fixed mask, so the question shows the scheme
            // and host but no part of the key.
            return ImportQuestion{url.host(),
                                  scheme + QStringLiteral("://") + url.host() + QStringLiteral("/…/***")};
        }
    }
    // The empty host marks a value that is not a web link. Two leading characters remain for
    // recognition: AB12CD becomes AB***.
    return ImportQuestion{QString(), value.left(2) + QStringLiteral("***")};
}

// Accepts 1 to 32 ASCII letters, digits, hyphens or underscores, so an empty string fails. The
// pattern is static and is built once, on the first call.
bool plainCode(const QString& ref) {
    static const QRegularExpression code(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
    return code.match(ref).hasMatch();
}

} // namespace

// Routes a link by its host part: open goes to _pushOpen, import is handled here, and other hosts
// are dropped without a message. The link is taken by value because the coroutine may suspend
// after the caller's string is gone.
QCoro::Task<void> AppController::handleLink(QString link) {
    const QUrl url(trimBlanks(link), QUrl::TolerantMode);
    if (url.scheme().toLower() != u"torrelin") {
        co_return;
    }
    const QString host = url.host().toLower();
    const auto query = lastQueryItems(url);
    if (host == u"open") {
        co_await _pushOpen(url);
        co_return;
    }
    if (host != u"import") {
        co_return;
    }
    // A friend code takes precedence: once ref is present, this branch returns and url or code in
    // the same link are not looked at.
    const QString ref = trimBlanks(query.value(QStringLiteral("ref")));
    if (!ref.isEmpty()) {
        // The code ends up in a toast and in the trial request: no room for a crafted message.
        if (!plainCode(ref)) {
            debugLine(QStringLiteral("link: код друга не похож на код"));
            co_return;
        }
        if (_engine.hasAccount()) {
            setToast(QStringLiteral("Подарок по коду друга — только для нового аккаунта"));
        } else {
            // The code is only remembered here; no request goes out until the user acts on the
            // toast.
            _friendCode = ref;
            setToast(QStringLiteral("Код друга ") + ref +
                     QStringLiteral(" добавлен — нажмите «Подарок от друга»"));
        }
        co_return;
    }
    // url wins over code, which is read only when url is missing or blank. If both are blank the
    // link does nothing.
    QString value = trimBlanks(query.value(QStringLiteral("url")));
    if (value.isEmpty()) {
        value = trimBlanks(query.value(QStringLiteral("code")));
    }
    if (!value.isEmpty()) {
        co_await _importLink(value);
    }
}

QCoro::Task<void> AppController::_importLink(QString value) {
    // This comparison comes before the question, so reopening the link of the current subscription
    // ends in a toast instead of a prompt.
    const auto stored = _engine.subUrl();
    if (stored && *stored == value) {
        setToast(QStringLiteral("Эта подписка уже добавлена"));
        co_return;
    }
    // Any web page can open an import link: an existing account changes only on the user's yes.
    if (_engine.hasAccount()) {
        // With nobody to ask, the answer counts as no and the current account stays.
        if (!askImport) {
            debugLine(QStringLiteral("import: некому спросить — аккаунт не меняем"));
            co_return;
        }
        // Starts as a refusal, so an exception while building or showing the question also leaves
        // the account unchanged.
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
    // A returned message is shown as it stands; an empty result from login counts as success and
    // gets the toast below.
    const auto message = co_await login(value);
    setToast(message.value_or(QStringLiteral("Подписка добавлена — нажмите большую кнопку")));
}

QCoro::Task<void> AppController::_pushOpen(QUrl url) {
    const auto query = lastQueryItems(url);
    const QString msg = query.value(QStringLiteral("msg"));
    // The opened message is reported before navigation, and a failure is only logged, so the user
    // still reaches the requested page.
    if (!msg.isEmpty() && !_o.demo && _o.service) {
        try {
            co_await _o.service->pushOpened(msg);
        } catch (...) {
            debugLine(QStringLiteral("pushOpened: ") + errorText(std::current_exception()));
        }
    }
    const QString to = query.value(QStringLiteral("to"));
    if (to == u"renew") {
        openRenew();
    } else if (to == u"support") {
        if (hasApi()) {
            openPage(AppPage::support);
        }
    } else if (to == u"invite") {
        co_await inviteFriend();
    } else if (to == u"update") {
        openPage(AppPage::settings);
        co_await checkUpdate();
    } else if (to == u"connect") {
        const VpnPhase phase = _state.phase;
        // A tunnel that is up or coming up is left alone, so opening the notification does not
        // restart it.
        if (phase != VpnPhase::protected_ && phase != VpnPhase::bypass && phase != VpnPhase::connecting) {
            co_await connect();
        }
    } else if (to.startsWith(QLatin1String("url:https://"))) {
        // Skips the four characters of "url:" and keeps the address from https onwards. The prefix
        // test is case-sensitive and lets no other scheme through.
        openUrl(to.mid(4));
    } else {
        // A plain page name ("settings", "guide", ...) opens that page; the application list
        // has no screen on the desktop.
        for (const AppPage page : {AppPage::settings, AppPage::country, AppPage::diag, AppPage::guide}) {
            if (to == name(page)) {
                openPage(page);
            }
        }
    }
    _notify();
}

QCoro::Task<void> AppController::requestClose() {
    // The flag stays set while the question is on screen, so a second close request cannot open
    // another one.
    if (!_desktop || _askingClose) {
        co_return;
    }
    if (!_desktop->hasTray()) {
        _desktop->exitApp();
        co_return;
    }
    UiPrefs& prefs = *_o.prefs;
    // Without a question handler the window hides, but the hint is not marked as shown, so it can
    // still be asked later.
    if (prefs.trayHintShown || !askTrayHint) {
        _desktop->hideWindow();
        co_return;
    }
    _askingClose = true;
    _notify();
    std::optional<CloseChoice> choice;
    try {
        choice = co_await askTrayHint();
    } catch (...) {
        debugLine(QStringLiteral("tray hint failed: ") + errorText(std::current_exception()));
        // A failed question is treated as a choice of the tray, which also marks the hint as
        // shown.
        choice = CloseChoice::tray;
    }
    _askingClose = false;
    _notify();
    // No choice leaves the window open and the hint unmarked. The desktop is tested again because
    // the coroutine was suspended while the question was open.
    if (!choice || !_desktop) {
        co_return;
    }
    // Saved before either action, because exiting may end the process.
    prefs.trayHintShown = true;
    prefs.save();
    if (*choice == CloseChoice::exit) {
        _desktop->exitApp();
    } else {
        _desktop->hideWindow();
    }
}

} // namespace torrelin
