/*
 * Keeps the window in step with the controller. Its changed signal runs _sync, which picks a mode,
 * rebuilds the body when the mode differs and, in main mode, has _syncMain replace the tab screen,
 * dock state or page layer that no longer matches navigation. Clicks in the dock and title bars go
 * to the controller instead of altering widgets here. The pieces of a mode are children of one
 * body widget and are held by QPointer, so deleting the body also nulls the pointers that later
 * steps test. The rest replaces Qt's Tab order with a computed one and keeps focus inside an open
 * dialog.
 */
#include "ui/screens/root.h"

#include "app/desktop.h"
#include "core/base/async.h"
#include "ui/screens/country.h"
#include "ui/screens/diag.h"
#include "ui/screens/help.h"
#include "ui/screens/home.h"
#include "ui/screens/onboarding.h"
#include "ui/screens/plans.h"
#include "ui/screens/settings.h"
#include "ui/screens/split.h"
#include "ui/screens/support.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/glow.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/painters.h"
#include "ui/widgets/textpaint.h"

#include <QApplication>
#include <QCoroSignal>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QWindow>

namespace torrelin {

namespace {

// A fade (and optionally a slide from the right) in, run once.
void animateIn(QWidget* w, std::chrono::milliseconds duration, double slide) {
    // The effect and both animations are children of w, so deleting w halfway through a transition
    // takes them along. Opacity is set to 0 at once so that w doesn't flash at full strength
    // before the fade starts.
    auto* effect = new QGraphicsOpacityEffect(w);
    effect->setOpacity(0);
    w->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", w);
    fade->setDuration(int(duration.count()));
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(slide > 0 ? Curves::easeOutCubic() : Curves::easeOut());
    // The effect costs a repaint through an offscreen buffer; drop it once visible.
    QObject::connect(fade, &QPropertyAnimation::finished, w, [w] { w->setGraphicsEffect(nullptr); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    if (slide > 0) {
        auto* move = new QPropertyAnimation(w, "pos", w);
        move->setDuration(int(duration.count()));
        // The start offset is a share of the width, so w needs its final geometry before the call:
        // at width 400 a slide of 0.25 starts at x = 100. The end is fixed at x = 0, which suits
        // only widgets flush with their parent's left edge.
        move->setStartValue(QPoint(int(w->width() * slide), w->y()));
        move->setEndValue(QPoint(0, w->y()));
        move->setEasingCurve(Curves::easeOutCubic());
        move->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// Creates the screen for a tab and names it after the tab. A new AppTab value needs its own case,
// because w starts null and is dereferenced right after the switch. The caller sets the geometry
// and shows the widget.
QWidget* makeTabScreen(AppTab tab, AppController& c, QWidget* parent, const RootTiming& timing) {
    QWidget* w = nullptr;
    switch (tab) {
    case AppTab::home: {
        HomeScreen::Options options;
        options.timing = timing.home;
        w = new HomeScreen(c, options, parent);
        break;
    }
    case AppTab::split:
        w = new SplitScreen(c, parent);
        break;
    case AppTab::subs:
        w = new SubsScreen(c, parent);
        break;
    case AppTab::help:
        w = new HelpScreen(c, parent);
        break;
    }
    w->setObjectName(QStringLiteral("tab-") + name(tab));
    return w;
}

// The counterpart of makeTabScreen for pages, with the same need for a case per value. RootTiming
// isn't passed in, so the support and renewal screens run on their default timings.
QWidget* makePageScreen(AppPage page, AppController& c, QWidget* parent) {
    QWidget* w = nullptr;
    switch (page) {
    case AppPage::settings:
        w = new SettingsScreen(c, parent);
        break;
    case AppPage::country:
        w = new CountryScreen(c, parent);
        break;
    case AppPage::diag:
        w = new DiagScreen(c, parent);
        break;
    case AppPage::guide:
        w = new GuideScreen(c, parent);
        break;
    case AppPage::support:
        w = new SupportScreen(c, {}, parent);
        break;
    case AppPage::renew:
        w = new RenewScreen(c, {}, parent);
        break;
    case AppPage::apps:
        // Nothing opens the application list on the desktop; the split tab says it is to come.
        w = new PlaceholderScreen(pageTitle(page), parent);
        break;
    }
    w->setObjectName(QStringLiteral("page-") + name(page));
    return w;
}

// Registered with the controller; it names its screen so disposal clears only its own hook.
struct TrayHook {
    // A QPointer, because the hook is stored in the controller and may be called after the window
    // is gone; it then yields null instead of a dangling pointer.
    QPointer<QWidget> over;
    // Used only as an identity: the address is compared, and the int behind it is never read.
    const int* owner;
    QCoro::Task<std::optional<CloseChoice>> operator()() const { return showTrayHintDialog(over.data()); }
};

// Works like TrayHook, but passes the import question on to the dialog. Being a distinct type
// matters, since the destructor looks each hook up by its type.
struct ImportHook {
    QPointer<QWidget> over;
    const int* owner;
    QCoro::Task<bool> operator()(ImportQuestion q) const {
        return showImportDialog(over.data(), std::move(q));
    }
};

} // namespace

// --- placeholder ---

PlaceholderScreen::PlaceholderScreen(const QString& title, QWidget* parent)
    : QWidget(parent), _title(title) {}

void PlaceholderScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintPageGlow(p, QRectF(rect()), Colors::cyan);
    paintLine(p, QRectF(0, 0, width(), height()), AppText::sub().withColor(Colors::textMuted), _title,
              Qt::AlignCenter);
}

// --- root ---

RootScreen::RootScreen(AppController& controller, RootTiming timing, QWidget* parent)
    : QWidget(parent), _c(controller), _t(timing),
      _overlays(*this, controller, timing.toast,
                {[this] { return _body.data(); },
                 [this] { return _dock && _dock->isVisible() && !(_pageLayer && !_pageLayer->isHidden()); },
                 [this](const QString& text) { emit toastShown(text); }, [this] { emit checked(); }}) {
    prepareInterface();
    setObjectName(QStringLiteral("root"));
    setWindowTitle(QStringLiteral("Torrelin"));
    setWindowFlag(Qt::FramelessWindowHint);
    // Must come before the first _sync, since _build and the screen setters take their geometry
    // from the window's current size.
    setFixedSize(Metrics::windowWidth, Metrics::windowHeight);
    setFocusPolicy(Qt::StrongFocus);
    // Assigning replaces a hook left by an earlier root screen. When that screen is destroyed
    // later, its token doesn't match and the new hook stays in place.
    _c.closing().askTrayHint = TrayHook{this, _hookToken.get()};
    _c.links().askImport = ImportHook{this, _hookToken.get()};
    connect(&_c, &AppController::changed, this, [this] {
        _sync();
        _overlays.scheduleCheck();
    });
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        connect(app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { _holdFocus(now); });
    }
    // The signal reports only later changes, so the present state is applied once by hand.
    _sync();
    _overlays.scheduleCheck();
}

// Withdraws the two hooks if they are still this screen's own. target() gives null when the
// function is empty or holds another type, and the owner check rules out a hook from another
// RootScreen. The token is still alive here, so no other screen's token can share its address.
RootScreen::~RootScreen() {
    if (const auto* hook = _c.closing().askTrayHint.target<TrayHook>();
        hook && hook->owner == _hookToken.get()) {
        _c.closing().askTrayHint = nullptr;
    }
    if (const auto* hook = _c.links().askImport.target<ImportHook>();
        hook && hook->owner == _hookToken.get()) {
        _c.links().askImport = nullptr;
    }
}

AppTitleBar::Options RootScreen::_barOptions() const {
    AppTitleBar::Options o;
    o.shell = _c.desktop();
    // The callback captures the controller and not the screen or bar, so it holds no pointer to
    // widgets that _sync may replace. The controller has to outlive it.
    AppController* c = &_c;
    o.close = [c] { launch(c->closing().request(), QStringLiteral("close")); };
    return o;
}

// Start-up is tested first, so a noAccount phase seen before initialisation ends still shows the
// spinner, not the sign-in screen. _built is needed because _mode already starts as loading:
// without it, a first call that also finds loading would build nothing.
void RootScreen::_sync() {
    Mode mode = Mode::main;
    if (!_c.status().initDone()) {
        mode = Mode::loading;
    } else if (_c.status().state().phase == VpnPhase::noAccount) {
        mode = Mode::onboarding;
    }
    if (!_built || mode != _mode) {
        _build(mode);
    }
    if (_mode == Mode::main) {
        _syncMain();
    }
}

void RootScreen::_build(Mode mode) {
    _mode = mode;
    _built = true;
    // Empty values differ from any real tab or page, so the next _syncMain creates both anew in
    // the fresh body.
    _shownTab.reset();
    _shownPage.reset();
    // Every piece of the previous mode lives under the body.
    delete _body.data();
    _body = new QWidget(this);
    _body->setGeometry(rect());
    // A child added to a parent that is already visible stays hidden until shown, hence the
    // explicit show() calls here and below.
    _body->show();
    if (mode == Mode::loading) {
        _spinner = new RingSpinner(Pieces::spinnerSize, Colors::cyan, Pieces::spinnerStroke, _body);
        _spinner->setGeometry((width() - Pieces::spinnerSize) / 2, (height() - Pieces::spinnerSize) / 2,
                              Pieces::spinnerSize, Pieces::spinnerSize);
        _spinner->show();
    } else if (mode == Mode::onboarding) {
        OnboardingScreen::Options options;
        options.prefill = !_c.options().demo;
        _tabScreen = new OnboardingScreen(_c, options, _body);
        _tabScreen->setGeometry(rect());
        _tabScreen->show();
    }
    // In main mode the body is left empty here; _setTabScreen adds the title bar, as its title
    // depends on the tab.
    if (mode != Mode::main) {
        _titleBar = new AppTitleBar(_barOptions(), _body);
        _titleBar->setGeometry(0, 0, width(), Metrics::titleBarHeight);
        _titleBar->show();
    }
    // The new body was added last and so lies above its siblings; the overlays have to be lifted
    // over it again.
    _overlays.raise();
}

// Brings the main mode up to date in a fixed order: tab screen, dock, page. Later siblings lie on
// top, so on a first build this puts the dock over the tab screen and the page over both. Only the
// home tab colours the dock by connection phase; the others use the calm palette.
void RootScreen::_syncMain() {
    const AppTab tab = _c.nav().tab();
    const StatePalette palette =
        tab == AppTab::home ? StatePalette::of(_c.status().state().phase) : StatePalette::calm();
    if (_shownTab != tab) {
        _shownTab = tab;
        _setTabScreen(tab);
    }
    if (!_dock) {
        AppController* c = &_c;
        _dock = new BottomDock(
            tab, [c](AppTab t) { c->nav().selectTab(t); }, palette, _body);
        _dock->show();
        _layout();
    }
    if (_dock->tab() != tab || !(_dock->palette() == palette)) {
        _dock->set(tab, palette);
    }
    const std::optional<AppPage> page = _c.nav().page();
    // Going from settings to no page passes an empty value and removes the layer, while a change
    // that leaves the page alone doesn't restart its transition.
    if (_shownPage != page) {
        _shownPage = page;
        _setPage(page);
    }
    _overlays.raise();
}

// Replaces the tab screen and its title bar together. The bar is created second so that it lies
// over the screen, which fills the whole window.
void RootScreen::_setTabScreen(AppTab tab) {
    delete _tabScreen.data();
    delete _titleBar.data();
    _tabScreen = makeTabScreen(tab, _c, _body, _t);
    _tabScreen->setGeometry(rect());
    _tabScreen->show();
    animateIn(_tabScreen, _t.tabFade, 0);
    auto options = _barOptions();
    options.title = tabTitle(tab);
    options.large = true;
    AppController* c = &_c;
    options.settings = [c] { c->nav().openPage(AppPage::settings); };
    _titleBar = new AppTitleBar(options, _body);
    _titleBar->setGeometry(0, 0, width(), Metrics::titleBarHeight);
    _titleBar->show();
    // The new screen and bar were just stacked above everything else in the body. Raising the dock
    // first and the page layer second restores the order; on the first build neither exists yet.
    if (_dock) {
        _dock->raise();
    }
    if (_pageLayer) {
        _pageLayer->raise();
    }
}

// Deleting the layer also deletes its screen and title bar, so there is at most one page at a time
// and an empty value simply closes it. The tab screen beneath is left alive and keeps its state.
void RootScreen::_setPage(std::optional<AppPage> page) {
    delete _pageLayer.data();
    if (!page) {
        return;
    }
    _pageLayer = new QWidget(_body);
    _pageLayer->setObjectName(QStringLiteral("page-layer"));
    // The layer has to be opaque, because the tab screen and dock stay visible underneath it.
    _pageLayer->setAutoFillBackground(true);
    QPalette pal = _pageLayer->palette();
    pal.setColor(QPalette::Window, Colors::background);
    _pageLayer->setPalette(pal);
    _pageLayer->setGeometry(rect());
    _pageScreen = makePageScreen(*page, _c, _pageLayer);
    _pageScreen->setGeometry(_pageLayer->rect());
    auto options = _barOptions();
    options.title = pageTitle(*page);
    options.large = false;
    AppController* c = &_c;
    options.back = [c] { c->nav().back(); };
    _pageTitleBar = new AppTitleBar(options, _pageLayer);
    _pageTitleBar->setGeometry(0, 0, width(), Metrics::titleBarHeight);
    // Showing the layer after its children exist shows them too. It must have its geometry by now,
    // since the slide is computed from its width.
    _pageLayer->show();
    animateIn(_pageLayer, _t.pageTransition, Pieces::pageSlide);
}

// Either piece may be missing, as a resize can arrive before the first build. The dock keeps the
// same inset at the left, right and bottom: in a 400 by 700 window with inset 16 and dock height
// 64 it sits at y = 620 and is 368 wide.
void RootScreen::_layout() {
    if (_body) {
        _body->setGeometry(rect());
    }
    if (_dock) {
        _dock->setGeometry(Pieces::dockInset, height() - Pieces::dockInset - BottomDock::height,
                           width() - 2 * Pieces::dockInset, BottomDock::height);
    }
}

void RootScreen::resizeEvent(QResizeEvent*) {
    _layout();
}

void RootScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Colors::background);
}

namespace {
// What in `in` takes the keyboard now, in reading order (top to bottom, then left to right).
QList<QWidget*> focusables(const QWidget* root, const QWidget* in) {
    // Accepts null, since callers pass QPointer contents that may be gone. The container itself is
    // not listed, only its descendants at any depth.
    QList<QWidget*> found;
    if (!in || !in->isVisible()) {
        return found;
    }
    for (QWidget* w : in->findChildren<QWidget*>()) {
        // A scrolling column is no stop of its own: it scrolls to the control that has the focus.
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
            !qobject_cast<QScrollArea*>(w)) {
            found << w;
        }
    }
    // Positions are mapped to root so that widgets with different parents compare correctly; root
    // must be an ancestor of them all. Rows are told apart by exact y: a control at (200, 100)
    // comes before one at (10, 101).
    std::stable_sort(found.begin(), found.end(), [root](QWidget* a, QWidget* b) {
        const QPoint pa = a->mapTo(root, QPoint());
        const QPoint pb = b->mapTo(root, QPoint());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return found;
}
} // namespace

// An open dialog hides everything else from Tab. Otherwise the bar is walked twice, first for its
// own controls and at the end for the window buttons, so the dock falls between them. Under an
// open page the dock is left out, because it is covered though still visible to Qt.
QList<QWidget*> RootScreen::tabChain() const {
    if (QWidget* open = _overlays.modal()) {
        return focusables(this, open);
    }
    const bool page = _pageLayer && !_pageLayer->isHidden();
    const QWidget* content = page ? _pageScreen.data() : _tabScreen.data();
    const AppTitleBar* bar = page ? _pageTitleBar.data() : _titleBar.data();
    QList<QWidget*> chain = focusables(this, content);
    const QList<QWidget*> windowButtons = bar ? bar->windowButtons() : QList<QWidget*>();
    for (QWidget* w : focusables(this, bar)) {
        if (!windowButtons.contains(w)) {
            chain << w;
        }
    }
    if (!page && _dock) {
        chain << focusables(this, _dock);
    }
    for (QWidget* w : focusables(this, bar)) {
        if (windowButtons.contains(w)) {
            chain << w;
        }
    }
    return chain;
}

// Child widgets pass Tab up to the window by default, so this decides for the whole screen. It
// returns true even for an empty chain, which keeps Qt from falling back to its own order.
bool RootScreen::focusNextPrevChild(bool next) {
    const QList<QWidget*> chain = tabChain();
    if (chain.isEmpty()) {
        return true;
    }
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    const qsizetype n = chain.size();
    qsizetype to = next ? 0 : n - 1;
    if (at >= 0) {
        // Adding n - 1 steps back without a negative remainder: with four controls, going back
        // from 0 gives (0 + 3) % 4 = 3, and going forward from 3 gives 0. Focus outside the chain
        // enters at the first or last control instead.
        to = (at + (next ? 1 : n - 1)) % n;
    }
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// Whatever takes the focus while a dialog is open, the focus goes back into the dialog.
void RootScreen::_holdFocus(QWidget* now) {
    // Null means the application lost focus, and a widget outside this window is not the dialog's
    // concern. The setFocus below triggers this handler again, which then stops because the focus
    // is inside the dialog.
    QWidget* open = _overlays.modal();
    if (!open || !now || now == open || open->isAncestorOf(now) || !isAncestorOf(now)) {
        return;
    }
    const QList<QWidget*> inside = focusables(this, open);
    (inside.isEmpty() ? open : inside.first())->setFocus(Qt::OtherFocusReason);
}

void RootScreen::keyPressEvent(QKeyEvent* event) {
    if (QWidget* open = _overlays.modal()) {
        // A key that reached the window past an open dialog belongs to the dialog.
        open->setFocus(Qt::OtherFocusReason);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        _c.nav().back();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace torrelin
