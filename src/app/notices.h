#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace torrelin {

// What the window tells the user in passing: one toast at a time, which the root screen takes
// to show, and the service's announcement until the user dismisses it.
class Notices {
public:
    // `announced` is the announcement the service sends now; `changed` runs when either moves.
    Notices(std::function<std::optional<QString>()> announced, std::function<void()> changed);

    std::optional<QString> toast() const { return _toast; }
    void setToast(std::optional<QString> text);
    // For a part that tells of its own change right after.
    void holdToast(QString text) { _toast = std::move(text); }
    std::optional<QString> takeToast();

    std::optional<QString> announce() const;
    void dismissAnnounce();

private:
    std::function<std::optional<QString>()> _announced;
    std::function<void()> _changed;
    std::optional<QString> _toast;
    std::optional<QString> _dismissedAnnounce;
};

} // namespace torrelin
