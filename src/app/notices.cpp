/*
 * Holds one pending toast and hides the service's announcement once its text has been dismissed.
 */
#include "app/notices.h"

#include "core/base/text.h"

#include <utility>

namespace torrelin {

Notices::Notices(std::function<std::optional<QString>()> announced, std::function<void()> changed)
    : _announced(std::move(announced)), _changed(std::move(changed)) {}

void Notices::setToast(std::optional<QString> text) {
    _toast = std::move(text);
    _changed();
}

std::optional<QString> Notices::takeToast() {
    return std::exchange(_toast, std::nullopt);
}

std::optional<QString> Notices::announce() const {
    const std::optional<QString> sent = _announced();
    if (!sent) {
        return std::nullopt;
    }
    const QString text = trimBlanks(*sent);
    // Trimmed texts are compared, so added blanks do not bring a dismissed announcement back. Only
    // the latest dismissal is remembered: after A and then B are dismissed, A would show again.
    if (text.isEmpty() || text == _dismissedAnnounce) {
        return std::nullopt;
    }
    return text;
}

void Notices::dismissAnnounce() {
    if (const auto shown = announce()) {
        _dismissedAnnounce = shown;
        _changed();
    }
}

} // namespace torrelin
