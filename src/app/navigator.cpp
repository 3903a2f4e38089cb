/*
 * Keeps the chosen tab and a stack of pages over it, the last on top, and reports moves through
 * two callbacks.
 */
#include "app/navigator.h"

namespace torrelin {

Navigator::Navigator(std::function<void()> changed, std::function<void(AppPage)> opened)
    : _changed(std::move(changed)), _opened(std::move(opened)) {}

std::optional<AppPage> Navigator::page() const {
    if (_pages.isEmpty()) {
        return std::nullopt;
    }
    return _pages.last();
}

void Navigator::selectTab(AppTab tab) {
    // Choosing the current tab again closes the pages over it; with none open it is no move.
    if (tab == _tab && _pages.isEmpty()) {
        return;
    }
    _tab = tab;
    _pages.clear();
    _changed();
}

void Navigator::openPage(AppPage page) {
    if (!_pages.isEmpty() && _pages.last() == page) {
        return;
    }
    _pages.append(page);
    _changed();
    _opened(page);
}

bool Navigator::back() {
    if (_pages.isEmpty()) {
        return false;
    }
    _pages.removeLast();
    _changed();
    return true;
}

void Navigator::show(QList<AppPage> pages, AppTab tab) {
    _tab = tab;
    _pages = std::move(pages);
    // Only `diag` is reported as opened here, wherever it sits in the list, and before `_changed`
    // runs.
    if (_pages.contains(AppPage::diag)) {
        _opened(AppPage::diag);
    }
    _changed();
}

void Navigator::reset() {
    _tab = AppTab::home;
    _pages.clear();
}

} // namespace torrelin
