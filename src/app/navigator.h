#pragma once

#include "app/navigation.h"

#include <QList>

#include <functional>
#include <optional>

namespace torrelin {

// Where the window is: the tab and the pages pushed over it.
class Navigator {
public:
    // `changed` runs after every move; `opened` when a page comes on top.
    Navigator(std::function<void()> changed, std::function<void(AppPage)> opened);

    AppTab tab() const { return _tab; }
    QList<AppPage> pages() const { return _pages; }
    std::optional<AppPage> page() const;

    void selectTab(AppTab tab);
    void openPage(AppPage page);
    bool back();
    // Straight to a given place, as the demo scenarios open.
    void show(QList<AppPage> pages, AppTab tab);
    // The home tab with nothing over it, as after sign-in and sign-out; tells nobody.
    void reset();

private:
    std::function<void()> _changed;
    std::function<void(AppPage)> _opened;
    AppTab _tab = AppTab::home;
    QList<AppPage> _pages;
};

} // namespace torrelin
