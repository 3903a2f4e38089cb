// Outside addresses: the bot, the support link, the renewal page and the opener's rule.
#include "app/controller.h"

#include "app/controllerutil.h"
#include "core/base/text.h"

#include <QRegularExpression>
#include <QUrl>

namespace torrelin {

using controllerutil::debugLine;
using controllerutil::errorText;

bool AppController::isPlainHandle(const QString& handle) {
    // Static, so the pattern is compiled once. The anchors make the whole text match: a leading
    // digit, a dash or a 33rd character is enough to fail.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{2,31}$"));
    return plain.match(handle).hasMatch();
}

bool AppController::isOpenableUrl(const QUrl& url) {
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https" || scheme == u"http") {
        // A web address without a host leads nowhere, so the scheme alone does not pass.
        return !url.host().isEmpty();
    }
    // The messenger's own links ("tg:resolve?domain=...") open the installed client.
    return scheme == u"tg";
}

QString AppController::botHandle() const {
    if (_state.info && _state.info->bot) {
        // Blanks go first, or a handle with a space before the "@" would keep both and fail the
        // check.
        QString handle = trimBlanks(*_state.info->bot);
        if (handle.startsWith(u'@')) {
            handle.remove(0, 1);
        }
        if (isPlainHandle(handle)) {
            return handle;
        }
    }
    // Reached when there is no subscription info, no handle in it, or one that is not plain, so
    // botLink() always has the setting to build on.
    return _o.build.botHandle;
}

QString AppController::botLink() const {
    return QStringLiteral("https://t.me/") + botHandle();
}

QString AppController::supportUrl() const {
    if (_state.info && _state.info->supportUrl) {
        QString link = trimBlanks(*_state.info->supportUrl);
        // A link the opener would refuse is no support link at all; the bot always answers.
        if (!link.isEmpty() && isOpenableUrl(QUrl(link, QUrl::TolerantMode))) {
            return link;
        }
    }
    return botLink();
}

bool AppController::openUrl(const QString& url) {
    const QUrl target(trimBlanks(url), QUrl::TolerantMode);
    // Checked before the desktop is touched; the debug line names only the scheme, not the whole
    // address.
    if (!isOpenableUrl(target)) {
        debugLine(QStringLiteral("openUrl: не открываем адрес со схемой «") + target.scheme() +
                  QStringLiteral("»"));
        return false;
    }
    try {
        // The pointer is tested first, so a missing desktop is logged as an address that did not
        // open.
        if (_desktop && _desktop->openUrl(target)) {
            return true;
        }
        debugLine(QStringLiteral("openUrl failed: адрес не открылся"));
    } catch (...) {
        debugLine(QStringLiteral("openUrl failed: ") + errorText(std::current_exception()));
    }
    return false;
}

void AppController::openRenew() {
    // Only an account with a service client gets the page inside the window.
    if (!_account.hasApi()) {
        openUrl(QStringLiteral("https://") + _o.build.siteHost + QStringLiteral("/cabinet/"));
        return;
    }
    _nav.openPage(AppPage::renew);
}

} // namespace torrelin
