/*
 * Decides which outside addresses may be opened and opens them through the desktop. Values sent
 * with the subscription are trimmed and checked first, and the build settings stand in when they
 * do not pass. The support link falls back to the bot link, which in turn relies on the handle
 * check.
 */
#include "app/addresses.h"

#include "app/controller.h"
#include "app/controllerutil.h"
#include "core/base/text.h"

#include <QRegularExpression>
#include <QUrl>

namespace torrelin {

using controllerutil::debugLine;
using controllerutil::errorText;

bool isPlainHandle(const QString& handle) {
    // One letter and then 2 to 31 more characters make 3 to 32 in all: "ab" fails, "abc" passes.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{2,31}$"));
    return plain.match(handle).hasMatch();
}

bool isOpenableUrl(const QUrl& url) {
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https" || scheme == u"http") {
        return !url.host().isEmpty();
    }
    // The messenger's own links ("tg:resolve?domain=...") open the installed client.
    return scheme == u"tg";
}

Addresses::Addresses(AppController& controller) : _c(controller) {}

QString Addresses::botHandle() const {
    const ConnState& state = _c.status().state();
    if (state.info && state.info->bot) {
        QString handle = trimBlanks(*state.info->bot);
        // Only one "@" is taken off: "@some_bot" becomes "some_bot", while "@@some_bot" still
        // fails the check and the setting's handle is used.
        if (handle.startsWith(u'@')) {
            handle.remove(0, 1);
        }
        if (isPlainHandle(handle)) {
            return handle;
        }
    }
    return _c.options().build.botHandle;
}

QString Addresses::botLink() const {
    return QStringLiteral("https://t.me/") + botHandle();
}

QString Addresses::supportUrl() const {
    const ConnState& state = _c.status().state();
    if (state.info && state.info->supportUrl) {
        QString link = trimBlanks(*state.info->supportUrl);
        // A link the opener would refuse is no support link at all; the bot always answers.
        if (!link.isEmpty() && isOpenableUrl(QUrl(link, QUrl::TolerantMode))) {
            return link;
        }
    }
    return botLink();
}

bool Addresses::open(const QString& url) {
    // Trimmed and parsed the same way as in supportUrl(), so a link accepted there is not refused
    // here.
    const QUrl target(trimBlanks(url), QUrl::TolerantMode);
    if (!isOpenableUrl(target)) {
        debugLine(QStringLiteral("openUrl: не открываем адрес со схемой «") + target.scheme() +
                  QStringLiteral("»"));
        return false;
    }
    try {
        // No desktop, a refusal by the desktop and a throw all end in false, each with a debug
        // line.
        if (Desktop* desktop = _c.desktop(); desktop && desktop->openUrl(target)) {
            return true;
        }
        debugLine(QStringLiteral("openUrl failed: адрес не открылся"));
    } catch (...) {
        debugLine(QStringLiteral("openUrl failed: ") + errorText(std::current_exception()));
    }
    return false;
}

void Addresses::openRenew() {
    // The renewal page needs a service client, so without one the site's cabinet opens outside the
    // window.
    if (!_c.account().hasApi()) {
        open(QStringLiteral("https://") + _c.options().build.siteHost + QStringLiteral("/cabinet/"));
        return;
    }
    _c.nav().openPage(AppPage::renew);
}

} // namespace torrelin
