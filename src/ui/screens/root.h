#pragma once

#include "app/controller.h"
#include "app/navigation.h"
#include "ui/screens/home.h"
#include "ui/theme.h"
#include "ui/widgets/tappable.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace torrelin {

class Desktop;
class RingSpinner;

// Durations of the root screen's own motion and floating pieces.
struct RootTiming {
    std::chrono::milliseconds toast{6000};
    std::chrono::milliseconds tabFade{200};
    std::chrono::milliseconds pageTransition{220};
    std::chrono::milliseconds dockChange{200};
    std::chrono::milliseconds windowButtonHover{120};
    HomeTiming home;
};

// The strip across the top of the window: brand or title, optional back and settings, and the
// window's own minimise and close buttons. Without a desktop shell the window actions do nothing.
class AppTitleBar : public QWidget {
    Q_OBJECT
public:
    struct Options {
        Desktop* shell = nullptr;
        std::optional<QString> title;
        Tappable::Action back;
        Tappable::Action settings;
        bool large = true;
        // What the close button hands over to (the controller's close request).
        Tappable::Action close;
    };

    explicit AppTitleBar(Options options, QWidget* parent = nullptr);
    std::optional<QString> title() const { return _o.title; }
    // Minimise and close, which the keyboard reaches last.
    QList<QWidget*> windowButtons() const { return _windowButtons; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

private:
    Options _o;
    QWidget* _left = nullptr;
    QWidget* _right = nullptr;
    QList<QWidget*> _windowButtons;
};

// The floating bar with the four tabs.
class BottomDock : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 62;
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
};

// A floating message near the bottom edge that hides itself after a while.
class Toast : public QWidget {
    Q_OBJECT
public:
    // Floats `bottomInset` above the parent's bottom edge, unless that would cover `avoid` (the
    // control the toast answers, in the parent's coordinates): then just above it, or below it
    // where there is no room above.
    Toast(const QString& text, std::chrono::milliseconds shownFor, QWidget* parent, int bottomInset,
          const QRect& avoid = {});
    QString text() const { return _text; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _text;
    QTimer _timer;
};

// A modal card over a dark barrier inside the window. It finishes once, with the index of the
// pressed button or -1 (Escape, a click on the barrier of a dismissible dialog, or torn down
// unanswered); a dialog that is not dismissible ignores clicks on its barrier.
class OverlayDialog : public QWidget {
    Q_OBJECT
public:
    struct Button {
        QString label;
        bool primary = false;
        QString icon = {};
        bool danger = false; // a primary button in pink: the answer cannot be undone
    };
    OverlayDialog(const QString& title, const QString& text, const QList<Button>& buttons, QWidget* parent,
                  bool dismissible = true);
    bool dismissible() const { return _dismissible; }
    QWidget* card() const { return _card; }
    ~OverlayDialog() override;
    void finish(int result);
    bool isFinished() const { return _finished; }

signals:
    void finished(int result);

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QWidget* _card;
    bool _dismissible;
    bool _finished = false;
};

// Centres a dialog's card in an overlay of `area`, as wide as the dialogs are and as tall as
// its content needs at that width.
void centerDialogCard(QWidget* card, QSize area);

// The close question; absent when dismissed.
QCoro::Task<std::optional<CloseChoice>> showTrayHintDialog(QWidget* over);
// May a link replace the current account? False when dismissed.
QCoro::Task<bool> showImportDialog(QWidget* over, ImportQuestion question);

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
    Toast* toast() const { return _toast; }
    // The open question, if any.
    OverlayDialog* dialog() const;
    // The open overlay that holds the keyboard (a question, the trial or an update dialog).
    QWidget* modal() const;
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
    void _scheduleCheck();
    void _check();
    void _showToast(const QString& text);
    void _raiseFloating();
    void _openMandatory();
    AppTitleBar::Options _barOptions() const;

    AppController& _c;
    RootTiming _t;
    Mode _mode = Mode::loading;
    bool _built = false;
    bool _checkScheduled = false;
    bool _mandatoryOpen = false;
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
    QPointer<Toast> _toast;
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

// The title each tab shows in the title bar; absent on home, where the brand is shown.
std::optional<QString> tabTitle(AppTab tab);
QString dockLabel(AppTab tab);
QString dockIcon(AppTab tab);

} // namespace torrelin
