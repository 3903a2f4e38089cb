#pragma once

#include "app/navigation.h"
#include "ui/theme.h"
#include "ui/widgets/painters.h"
#include "ui/widgets/tappable.h"

#include <QList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace torrelin {

// The floating bar with the four tabs.
class BottomDock : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 62;
    static constexpr std::chrono::milliseconds change{200};
    BottomDock(AppTab tab, const std::function<void(AppTab)>& select, const StatePalette& palette,
               QWidget* parent = nullptr);
    void set(AppTab tab, const StatePalette& palette);
    AppTab tab() const { return _tab; }
    StatePalette palette() const { return _palette; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    AppTab _tab;
    StatePalette _palette;
    QList<Tappable*> _items;
    BackgroundCache _background;
};

// The title each tab shows in the title bar; absent on home, where the brand is shown.
std::optional<QString> tabTitle(AppTab tab);
QString dockLabel(AppTab tab);
QString dockIcon(AppTab tab);

} // namespace torrelin
