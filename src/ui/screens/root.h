#pragma once

#include "app/controller.h"
#include "app/navigation.h"
#include "ui/screens/home.h"
#include "ui/screens/rootoverlays.h"
#include "ui/theme.h"
#include "ui/widgets/dock.h"
#include "ui/widgets/titlebar.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace torrelin {

class RingSpinner;

// Durations of the root screen's own motion and floating pieces.
struct RootTiming {
    std::chrono::milliseconds toast{6000};
    std::chrono::milliseconds tabFade{200};
    std::chrono::milliseconds pageTransition{220};
    std::chrono::milliseconds dockChange{BottomDock::change};
    std::chrono::milliseconds windowButtonHover{AppTitleBar::windowButtonHover};
    HomeTiming home;
};

// The window's one screen: a spinner until the controller is ready, the sign-in screen without
// an account, else the tab screen under the title bar and the dock, with pages stacked over it.
// It holds no state of its own beyond what it shows; everything comes from the controller.
class RootScreen : public QWidget {
    Q_OBJECT
public:
    enum class Mode { loading, onboarding, main };

    explicit RootScreen(AppController& controller, RootTiming timing = {}, QWidget* parent = nullptr);
    ~RootScreen() override;

    Mode mode() const { return _mode; }
    QWidget* tabScreen() const { return _tabScreen; }
    // The open page's screen; null without a page.
    QWidget* pageScreen() const { return _pageScreen; }
    AppTitleBar* titleBar() const { return _titleBar; }
    AppTitleBar* pageTitleBar() const { return _pageTitleBar; }
    BottomDock* dock() const { return _dock; }
    // The toast, the open question and dialogs.
    const RootOverlays& overlays() const { return _overlays; }
    // The controls Tab visits, in order: the open dialog's alone; else the screen's in reading
    // order, then the title bar's back or settings, the dock, and the window buttons last.
    QList<QWidget*> tabChain() const;

signals:
    void toastShown(const QString& text);
    // A post-frame check ran (toasts and the mandatory update were looked at).
    void checked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;
    bool focusNextPrevChild(bool next) override;

private:
    void _holdFocus(QWidget* now);
    void _sync();
    void _build(Mode mode);
    void _syncMain();
    void _setTabScreen(AppTab tab);
    void _setPage(std::optional<AppPage> page);
    void _layout();
    AppTitleBar::Options _barOptions() const;

    AppController& _c;
    RootTiming _t;
    RootOverlays _overlays;
    Mode _mode = Mode::loading;
    bool _built = false;
    std::optional<AppTab> _shownTab;
    std::optional<AppPage> _shownPage;

    QPointer<QWidget> _body;
    QPointer<RingSpinner> _spinner;
    QPointer<QWidget> _tabScreen;
    QPointer<AppTitleBar> _titleBar;
    QPointer<BottomDock> _dock;
    QPointer<QWidget> _pageLayer;
    QPointer<QWidget> _pageScreen;
    QPointer<AppTitleBar> _pageTitleBar;
    // Marks the hooks this screen registered, so disposal clears only its own.
    std::shared_ptr<int> _hookToken = std::make_shared<int>(0);
};

// The stand-in for a screen that is not built yet: the page title on the page glow.
class PlaceholderScreen : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderScreen(const QString& title, QWidget* parent = nullptr);
    QString title() const { return _title; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _title;
};

} // namespace torrelin
