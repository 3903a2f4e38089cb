/*
 * Fetches the support conversation on a timer, works out whether a reply is unread or worth a
 * toast, and sends the user's messages. check() compares the fetched list with the stored one and
 * with the reply id kept in the prefs, then replaces the stored list and reports the change.
 * markSeen() sets that id to the last reply, and send() finishes with a check() so the stored list
 * catches up.
 */
#include "app/supportchat.h"

#include "app/controllerutil.h"
#include "core/base/async.h"

namespace torrelin {

using controllerutil::debugLine;
using controllerutil::errorText;

namespace {

std::optional<SupportEntry> lastFromSupport(const QList<SupportEntry>& messages) {
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (!it->fromUser) {
            return *it;
        }
    }
    return std::nullopt;
}

} // namespace

// With 4 messages known, 5 fetched and a last reply whose id differs from `seen`, the result is
// unread with a toast; with 5 known it is unread alone.
SupportNews supportNews(const QList<SupportEntry>& messages, qsizetype known, const QString& seen) {
    SupportNews news;
    const auto last = lastFromSupport(messages);
    news.unread = last && last->id != seen;
    // The first check after start only learns the conversation; a toast needs news.
    if (news.unread && messages.size() != known && known != 0) {
        QString text = last->text;
        if (text.size() > 60) {
            text = text.left(60) + QStringLiteral("…");
        }
        news.toast = QStringLiteral("Ответ поддержки: ") + text;
    }
    return news;
}

SupportChat::SupportChat(std::shared_ptr<UiPrefs> prefs, std::chrono::milliseconds poll, Hooks hooks)
    : _prefs(std::move(prefs)), _hooks(std::move(hooks)) {
    _poll.setInterval(poll);
    QObject::connect(&_poll, &QTimer::timeout, &_poll,
                     [this] { launch(check(), QStringLiteral("support")); });
}

QCoro::Task<void> SupportChat::check() {
    auto account = _hooks.api();
    if (!account) {
        co_return;
    }
    try {
        const QList<SupportEntry> messages = co_await account->supportList();
        // Takes the old list's size, so it must run before `_messages` is replaced; afterwards the
        // sizes would match and no toast would come.
        const SupportNews news = supportNews(messages, _messages.size(), _prefs->supportSeen);
        if (news.toast) {
            _hooks.toast(*news.toast);
        }
        _unread = news.unread;
        _messages = messages;
        _hooks.changed();
    } catch (...) {
        debugLine(QStringLiteral("support: ") + errorText(std::current_exception()));
    }
}

void SupportChat::markSeen() {
    if (const auto last = lastFromSupport(_messages)) {
        _prefs->supportSeen = last->id;
        _prefs->save();
    }
    _unread = false;
    _hooks.changed();
}

QCoro::Task<std::optional<QString>> SupportChat::send(QString text) {
    auto account = _hooks.api();
    if (!account) {
        co_return QStringLiteral("Сначала войдите по ссылке-подписке");
    }
    _sending = true;
    _hooks.changed();
    std::optional<QString> result;
    try {
        const bool taken = co_await account->supportSend(text);
        if (!taken) {
            result = QStringLiteral("Не отправилось — попробуйте ещё раз");
        }
    } catch (...) {
        debugLine(QStringLiteral("support send: ") + errorText(std::current_exception()));
        result = QStringLiteral("Нет связи с сервером — попробуйте ещё раз");
    }
    // `_sending` stays up through the refresh. check() catches a failed fetch itself, so a message
    // that was taken is not reported as unsent.
    if (!result) {
        co_await check();
    }
    _sending = false;
    _hooks.changed();
    co_return result;
}

} // namespace torrelin
