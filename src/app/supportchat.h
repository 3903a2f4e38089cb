#pragma once

#include "app/controllerservice.h"
#include "app/uiprefs.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace torrelin {

// What one look at the conversation means for the user.
struct SupportNews {
    bool unread = false;
    std::optional<QString> toast; // a reply came in since the last look

    bool operator==(const SupportNews&) const = default;
};

// `known` is how many messages the previous look found (0: none yet); `seen` the id of the
// last reply the user has read.
SupportNews supportNews(const QList<SupportEntry>& messages, qsizetype known, const QString& seen);

// The support conversation: polled while the program runs, sent to from the support page.
class SupportChat {
public:
    struct Hooks {
        std::function<std::unique_ptr<AccountApi>()> api; // null without an account
        std::function<void(QString)> toast;               // shows on the next change
        std::function<void()> changed;
    };
    SupportChat(std::shared_ptr<UiPrefs> prefs, std::chrono::milliseconds poll, Hooks hooks);

    void startPolling() { _poll.start(); }
    QCoro::Task<void> check();
    void markSeen();
    // The text to show when the message did not go.
    QCoro::Task<std::optional<QString>> send(QString text);

    bool sending() const { return _sending; }
    QList<SupportEntry> messages() const { return _messages; }
    bool unread() const { return _unread; }

private:
    std::shared_ptr<UiPrefs> _prefs;
    Hooks _hooks;
    QTimer _poll;
    bool _sending = false;
    QList<SupportEntry> _messages;
    bool _unread = false;
};

} // namespace torrelin
