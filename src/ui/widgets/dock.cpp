/*
 * Shows a bottom bar with one item for each of four tabs and reports taps through a callback. A
 * tap does not move the highlight by itself: it calls the select function, and the bar changes
 * once set() is called with the new tab and palette. set() passes both on to the items, which
 * repaint themselves. The bar has no layout, so resizeEvent shares out its width, and the
 * functions between the two classes map a tab to its title, label and icon name.
 */
#include "ui/widgets/dock.h"

#include "ui/widgets/icons.h"
#include "ui/widgets/painters.h"
#include "ui/widgets/textpaint.h"

#include <QPainter>

#include <cmath>

namespace torrelin {

namespace {

// One tab of the dock. Selection and palette come in through set(), while hover and press come
// from Tappable.
class DockItem : public Tappable {
public:
    DockItem(AppTab tab, Action action, std::chrono::milliseconds change, QWidget* parent)
        : Tappable(parent), _tab(tab) {
        setTapAction(std::move(action));
        setPressScale(Pieces::dockPressScale);
        setHoverDuration(change);
        setAccessibleName(dockLabel(tab));
    }
    void set(bool selected, const StatePalette& palette) {
        _selected = selected;
        _palette = palette;
        // Selection is otherwise shown by colour alone, so screen readers are told in words.
        setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
        update();
    }
    AppTab tab() const { return _tab; }
    bool selected() const { return _selected; }

protected:
    void paintContent(QPainter& p) override {
        const QColor label = _selected ? Colors::text : _shade();
        // Fill and icon are kept for the resting, hovered and selected looks; the press and the
        // hover fade draw live. The label is always drawn live, as all text.
        const double h = hoverLevel();
        const bool steady = currentScale() == 1.0 && (h == 0.0 || h == 1.0);
        // The selected key carries the accent, so a new palette leads to a new picture. It leaves
        // out the hover level because the selected drawing ignores it.
        const QString look = _selected
                                 ? QStringLiteral("selected.") + QString::number(_palette.accent.rgba(), 16)
                                 : QString::number(h);
        _background.paint(p, QRectF(rect()), look, steady, [&](QPainter& p) { _paintStill(p); });
        // This offset is repeated in _paintStill, where it places the icon; the label starts 2
        // pixels below the icon only while both agree.
        const double top = 10;
        paintLine(p, QRectF(2, top + Pieces::dockIconSize + 2, width() - 4, 18),
                  AppText::s(Pieces::dockLabelSize, {.color = label, .w = 700}), dockLabel(_tab),
                  Qt::AlignHCenter | Qt::AlignVCenter);
    }

private:
    QColor _shade() const { return Colors::lerp(Colors::textMuted, Colors::textSecondary, hoverLevel()); }

    // Draws the part that may be cached, so anything it reads that can change must also be in the
    // look string built by paintContent.
    void _paintStill(QPainter& p) {
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor icon = _shade();
        p.setRenderHint(QPainter::Antialiasing);
        if (_selected) {
            p.setPen(QPen(Colors::withAlpha(_palette.accent, 0.40), Metrics::borderWidth));
            p.setBrush(Colors::withAlpha(_palette.accent, 0.14));
            // The dock insets its items by 6, so a radius smaller by 6 keeps their corners
            // parallel to the bar's.
            p.drawRoundedRect(box, Pieces::dockRadius - 6, Pieces::dockRadius - 6);
            icon = _palette.accent;
        } else if (hoverLevel() > 0) {
            p.setPen(Qt::NoPen);
            // The overlay colour has an alpha of its own; scaling it by the hover level fades it
            // in from nothing.
            p.setBrush(Colors::withAlpha(Colors::hoverOverlay, Colors::hoverOverlay.alphaF() * hoverLevel()));
            p.drawRoundedRect(box, Pieces::dockRadius - 6, Pieces::dockRadius - 6);
        }
        const double top = 10;
        paintIcon(
            p, dockIcon(_tab),
            QRectF((width() - Pieces::dockIconSize) / 2.0, top, Pieces::dockIconSize, Pieces::dockIconSize),
            icon, Pieces::dockIconStroke);
    }

    AppTab _tab;
    bool _selected = false;
    StatePalette _palette = StatePalette::calm();
    BackgroundCache _background;
};

} // namespace

// Home has no title, so callers must check the result before they use it.
std::optional<QString> tabTitle(AppTab tab) {
    switch (tab) {
    case AppTab::home:
        return std::nullopt;
    case AppTab::split:
        return QStringLiteral("Мимо VPN");
    case AppTab::subs:
        return QStringLiteral("Подписка");
    case AppTab::help:
        return QStringLiteral("Помощь");
    }
    return std::nullopt;
}

QString dockLabel(AppTab tab) {
    // Home is handled first because tabTitle() is empty for it, and dereferencing an empty
    // optional is undefined. Another tab without a title would need the same care.
    return tab == AppTab::home ? QStringLiteral("Главная") : *tabTitle(tab);
}

QString dockIcon(AppTab tab) {
    switch (tab) {
    case AppTab::home:
        return QStringLiteral("home");
    case AppTab::split:
        return QStringLiteral("apps");
    case AppTab::subs:
        return QStringLiteral("card");
    case AppTab::help:
        return QStringLiteral("headset");
    }
    return {};
}

// --- dock ---

BottomDock::BottomDock(AppTab tab, const std::function<void(AppTab)>& select, const StatePalette& palette,
                       QWidget* parent)
    : QWidget(parent), _tab(tab), _palette(palette) {
    setFixedHeight(height);
    for (const AppTab t : {AppTab::home, AppTab::split, AppTab::subs, AppTab::help}) {
        // The lambda copies both the function and the tab, since it outlives the constructor's
        // reference and the loop variable.
        auto* item = new DockItem(
            t, [select, t] { select(t); }, change, this);
        item->setObjectName(QStringLiteral("dock-") + name(t));
        _items.append(item);
    }
    set(tab, palette);
}

void BottomDock::set(AppTab tab, const StatePalette& palette) {
    _tab = tab;
    _palette = palette;
    for (Tappable* t : _items) {
        // The cast holds because the constructor puts nothing but DockItem objects into the list.
        auto* item = static_cast<DockItem*>(t);
        item->set(item->tab() == tab, palette);
    }
    update();
}

void BottomDock::resizeEvent(QResizeEvent*) {
    const int pad = 6;
    const int n = int(_items.size());
    // What is left after padding and gaps is split evenly. For a width of 400 and a gap of 4, each
    // item gets (400 - 12 - 12) / 4 = 94, and they start at 6, 104, 202 and 300.
    const double w = (width() - 2 * pad - (n - 1) * Pieces::dockGap) / double(n);
    for (int i = 0; i < n; ++i) {
        // Each position is rounded from the exact value, not added to the previous rounded one, so
        // errors do not build up along the bar.
        const int x = pad + int(std::round(i * (w + Pieces::dockGap)));
        _items[i]->setGeometry(x, pad, int(std::round(w)), height - 2 * pad);
    }
}

void BottomDock::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The bar's own background does not depend on tab or palette, so the look string stays empty.
    _background.paint(p, QRectF(rect()), {}, true, [&](QPainter& p) {
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(Colors::dockBorder, Metrics::borderWidth));
        p.setBrush(Colors::dockBackground);
        p.drawRoundedRect(box, Pieces::dockRadius, Pieces::dockRadius);
    });
}

} // namespace torrelin
