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
#include "ui/screens/updateprompt.h"
#include "ui/widgets/buttons.h"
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

TextStyle brandStyle(const QColor& color) {
    return AppText::s(Pieces::brandSize, {.color = color, .w = 800, .ls = Pieces::brandSpacing});
}

// The pink of answers that cannot be undone ("Выйти", "Удалить").
StatePalette dangerPalette() {
    return {Colors::errorPale, Colors::red, Colors::errorPale};
}

TextStyle smallTitleStyle() {
    return AppText::s(Pieces::smallTitleSize, {.color = Colors::text, .w = 800});
}

// The shield and the product name with its last three letters in cyan.
class Brand : public QWidget {
public:
    explicit Brand(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(Pieces::brandGap);
        row->addWidget(new ShieldMark(Pieces::brandShield, this));
        _name = new QWidget(this);
        const QString text = QStringLiteral("Torrelin");
        _name->setFixedSize(int(std::ceil(lineWidth(brandStyle(Colors::text), text))) + 2,
                            Metrics::titleBarHeight);
        row->addWidget(_name);
        _name->installEventFilter(this);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _name && event->type() == QEvent::Paint) {
            QPainter p(_name);
            p.setRenderHint(QPainter::Antialiasing);
            const QString head = QStringLiteral("Torre");
            const QString tail = QStringLiteral("lin");
            const QRectF box(0, 0, _name->width(), _name->height());
            paintLine(p, box, brandStyle(Colors::text), head);
            const double offset = lineWidth(brandStyle(Colors::text), head);
            paintLine(p, box.adjusted(offset, 0, 0, 0), brandStyle(Colors::cyan), tail);
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    QWidget* _name = nullptr;
};

// A title, alone or behind a back arrow (then one pressable control).
class TitleControl : public Tappable {
public:
    TitleControl(const QString& title, bool large, Action back, QWidget* parent)
        : Tappable(parent), _title(title), _large(large), _back(bool(back)) {
        setTapAction(std::move(back));
        setPressScale(0.96);
        setAccessibleName(title);
    }

protected:
    void paintContent(QPainter& p) override {
        double x = 0;
        if (_back) {
            const double top = (height() - Pieces::backIcon) / 2.0;
            paintIcon(p, QStringLiteral("back"), QRectF(0, top, Pieces::backIcon, Pieces::backIcon),
                      Colors::iconPale);
            x = Pieces::backIcon + 6;
        }
        const TextStyle style = (_large && !_back) ? AppText::pageTitle() : smallTitleStyle();
        paintLine(p, QRectF(x, 0, width() - x, height()), style, _title);
    }

private:
    QString _title;
    bool _large;
    bool _back;
};

// Minimise and close: grey icons that take a tinted background on hover.
class WindowButton : public Tappable {
public:
    WindowButton(const QString& icon, const QString& tooltip, bool danger, std::chrono::milliseconds hover,
                 Action action, QWidget* parent)
        : Tappable(parent), _icon(icon), _danger(danger) {
        setFixedSize(Pieces::windowButton, Pieces::windowButton);
        setToolTip(tooltip);
        setAccessibleName(tooltip);
        setHoverDuration(hover);
        // A bar without a shell still draws its buttons; they just do nothing.
        setTapAction(action ? std::move(action) : Action([] {}));
    }

protected:
    void paintContent(QPainter& p) override {
        const double level = hoverLevel();
        const QRectF box(0, 0, width(), height());
        const QColor hover = _danger ? Colors::closeHover : Colors::minimiseHover;
        if (level > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(Colors::withAlpha(hover, hover.alphaF() * level));
            p.drawRoundedRect(box, Pieces::windowButtonRadius, Pieces::windowButtonRadius);
        }
        const QColor icon =
            _danger ? Colors::lerp(Colors::textSecondary, Colors::red, level) : Colors::textSecondary;
        const double inset = (Pieces::windowButton - Pieces::windowButtonIcon) / 2.0;
        paintIcon(p, _icon, box.adjusted(inset, inset, -inset, -inset), icon);
    }

private:
    QString _icon;
    bool _danger;
};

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
        setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
        update();
    }
    AppTab tab() const { return _tab; }
    bool selected() const { return _selected; }

protected:
    void paintContent(QPainter& p) override {
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor icon = Colors::lerp(Colors::textMuted, Colors::textSecondary, hoverLevel());
        QColor label = icon;
        p.setRenderHint(QPainter::Antialiasing);
        if (_selected) {
            p.setPen(QPen(Colors::withAlpha(_palette.accent, 0.40), Metrics::borderWidth));
            p.setBrush(Colors::withAlpha(_palette.accent, 0.14));
            p.drawRoundedRect(box, Pieces::dockRadius - 6, Pieces::dockRadius - 6);
            icon = _palette.accent;
            label = Colors::text;
        } else if (hoverLevel() > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(Colors::withAlpha(Colors::hoverOverlay, Colors::hoverOverlay.alphaF() * hoverLevel()));
            p.drawRoundedRect(box, Pieces::dockRadius - 6, Pieces::dockRadius - 6);
        }
        const double top = 10;
        paintIcon(
            p, dockIcon(_tab),
            QRectF((width() - Pieces::dockIconSize) / 2.0, top, Pieces::dockIconSize, Pieces::dockIconSize),
            icon, Pieces::dockIconStroke);
        paintLine(p, QRectF(2, top + Pieces::dockIconSize + 2, width() - 4, 18),
                  AppText::s(Pieces::dockLabelSize, {.color = label, .w = 700}), dockLabel(_tab),
                  Qt::AlignHCenter | Qt::AlignVCenter);
    }

private:
    AppTab _tab;
    bool _selected = false;
    StatePalette _palette = StatePalette::calm();
};

// A fade (and optionally a slide from the right) in, run once.
void animateIn(QWidget* w, std::chrono::milliseconds duration, double slide) {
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
        move->setStartValue(QPoint(int(w->width() * slide), w->y()));
        move->setEndValue(QPoint(0, w->y()));
        move->setEasingCurve(Curves::easeOutCubic());
        move->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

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
    QPointer<QWidget> over;
    const int* owner;
    QCoro::Task<std::optional<CloseChoice>> operator()() const { return showTrayHintDialog(over.data()); }
};

struct ImportHook {
    QPointer<QWidget> over;
    const int* owner;
    QCoro::Task<bool> operator()(ImportQuestion q) const {
        return showImportDialog(over.data(), std::move(q));
    }
};

QCoro::Task<int> askOver(QWidget* over, QString title, QString text, QList<OverlayDialog::Button> buttons,
                         bool dismissible) {
    if (!over) {
        co_return -1;
    }
    QPointer<OverlayDialog> dialog = new OverlayDialog(title, text, buttons, over, dismissible);
    dialog->show();
    dialog->setFocus();
    // The dialog always finishes: on an answer, on Escape or when it is torn down.
    const int result = co_await qCoro(dialog.data(), &OverlayDialog::finished);
    if (dialog) {
        dialog->deleteLater();
    }
    co_return result;
}

} // namespace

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

// --- title bar ---

AppTitleBar::AppTitleBar(Options options, QWidget* parent) : QWidget(parent), _o(std::move(options)) {
    setFixedHeight(Metrics::titleBarHeight);
    if (!_o.title) {
        _left = new Brand(this);
    } else {
        _left = new TitleControl(*_o.title, _o.large, _o.back, this);
    }
    _right = new QWidget(this);
    auto* row = new QHBoxLayout(_right);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (_o.settings) {
        auto* settings = new SquareIconButton(QStringLiteral("settings"), _o.settings, Pieces::windowButton,
                                              QStringLiteral("Настройки"), Colors::iconPale, _right);
        settings->setObjectName(QStringLiteral("settings"));
        row->addWidget(settings);
    }
    const QPointer<QWidget> self(this);
    Tappable::Action minimise;
    Tappable::Action close;
    if (_o.shell) {
        minimise = [self] {
            if (self && self->window()) {
                self->window()->showMinimized();
            }
        };
        close = _o.close;
    }
    auto* min = new WindowButton(QStringLiteral("minus"), QStringLiteral("Свернуть"), false,
                                 RootTiming{}.windowButtonHover, minimise, _right);
    min->setObjectName(QStringLiteral("minimise"));
    auto* cls = new WindowButton(QStringLiteral("x"), QStringLiteral("Закрыть"), true,
                                 RootTiming{}.windowButtonHover, close, _right);
    cls->setObjectName(QStringLiteral("close"));
    row->addWidget(min);
    row->addWidget(cls);
    _windowButtons = {min, cls};
}

QSize AppTitleBar::sizeHint() const {
    return {Metrics::windowWidth, Metrics::titleBarHeight};
}

void AppTitleBar::resizeEvent(QResizeEvent*) {
    const QSize r = _right->sizeHint();
    _right->setGeometry(width() - Pieces::sidePadding + 6 - r.width(), (height() - r.height()) / 2, r.width(),
                        r.height());
    const int leftWidth = std::max(0, _right->x() - Pieces::sidePadding - 8);
    if (!_o.title) {
        const QSize b = _left->sizeHint();
        _left->setGeometry(Pieces::sidePadding, 0, std::min(b.width(), leftWidth), height());
    } else {
        _left->setGeometry(Pieces::sidePadding, 0, leftWidth, height());
    }
}

void AppTitleBar::paintEvent(QPaintEvent*) {}

void AppTitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !_o.shell) {
        return;
    }
    if (QWindow* handle = window()->windowHandle()) {
        handle->startSystemMove();
    }
}

// --- dock ---

BottomDock::BottomDock(AppTab tab, const std::function<void(AppTab)>& select, const StatePalette& palette,
                       QWidget* parent)
    : QWidget(parent), _tab(tab), _palette(palette) {
    setFixedHeight(height);
    for (const AppTab t : {AppTab::home, AppTab::split, AppTab::subs, AppTab::help}) {
        auto* item = new DockItem(
            t, [select, t] { select(t); }, RootTiming{}.dockChange, this);
        item->setObjectName(QStringLiteral("dock-") + name(t));
        _items.append(item);
    }
    set(tab, palette);
}

void BottomDock::set(AppTab tab, const StatePalette& palette) {
    _tab = tab;
    _palette = palette;
    for (Tappable* t : _items) {
        auto* item = static_cast<DockItem*>(t);
        item->set(item->tab() == tab, palette);
    }
    update();
}

void BottomDock::resizeEvent(QResizeEvent*) {
    const int pad = 6;
    const int n = int(_items.size());
    const double w = (width() - 2 * pad - (n - 1) * Pieces::dockGap) / double(n);
    for (int i = 0; i < n; ++i) {
        const int x = pad + int(std::round(i * (w + Pieces::dockGap)));
        _items[i]->setGeometry(x, pad, int(std::round(w)), height - 2 * pad);
    }
}

void BottomDock::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(Colors::dockBorder, Metrics::borderWidth));
    p.setBrush(Colors::dockBackground);
    p.drawRoundedRect(box, Pieces::dockRadius, Pieces::dockRadius);
}

// --- toast ---

Toast::Toast(const QString& text, std::chrono::milliseconds shownFor, QWidget* parent, int bottomInset,
             const QRect& avoid)
    : QWidget(parent), _text(text) {
    setObjectName(QStringLiteral("toast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const ToastStyle style = buildAppTheme().toast;
    const int width = parent->width() - 2 * style.sideInset;
    TextBlock block{_text, style.text, double(width - 32), 3};
    const int h = int(std::ceil(block.height())) + 24;
    QRect box(style.sideInset, parent->height() - bottomInset - h, width, h);
    constexpr int gap = 8;
    if (avoid.isValid() && box.intersects(avoid.adjusted(0, -gap, 0, gap))) {
        if (avoid.top() - gap - h >= Metrics::titleBarHeight) {
            box.moveBottom(avoid.top() - gap - 1);
        } else {
            box.moveTop(avoid.bottom() + gap + 1);
        }
    }
    setGeometry(box);
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &QObject::deleteLater);
    _timer.start(shownFor);
}

void Toast::paintEvent(QPaintEvent*) {
    const ToastStyle style = buildAppTheme().toast;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(style.border, Metrics::borderWidth));
    p.setBrush(style.background);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), style.radius, style.radius);
    TextBlock block{_text, style.text, double(width() - 32), 3};
    block.paint(p, QPointF(16, 12));
}

// --- dialogs ---

OverlayDialog::OverlayDialog(const QString& title, const QString& text, const QList<Button>& buttons,
                             QWidget* parent, bool dismissible)
    : QWidget(parent), _dismissible(dismissible) {
    setObjectName(QStringLiteral("dialog"));
    setFocusPolicy(Qt::StrongFocus);
    const DialogStyle style = buildAppTheme().dialog;
    _card = new QWidget(this);
    auto* column = new QVBoxLayout(_card);
    column->setContentsMargins(Pieces::dialogPadding, Pieces::dialogPadding, Pieces::dialogPadding,
                               Pieces::dialogPadding);
    column->setSpacing(10);
    auto* titleLabel = plainLabel(title, style.title, _card);
    titleLabel->setObjectName(QStringLiteral("dialog-title"));
    titleLabel->setWordWrap(true);
    auto* textLabel = plainLabel(text, style.content, _card);
    textLabel->setObjectName(QStringLiteral("dialog-text"));
    textLabel->setWordWrap(true);
    column->addWidget(titleLabel);
    column->addWidget(textLabel);
    column->addSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    for (int i = 0; i < buttons.size(); ++i) {
        const QPointer<OverlayDialog> self(this);
        auto answer = [self, i] {
            if (self) {
                self->finish(i);
            }
        };
        Tappable* b = nullptr;
        if (buttons[i].primary) {
            b = new PrimaryButton(buttons[i].label, buttons[i].icon, answer,
                                  buttons[i].danger ? dangerPalette() : StatePalette::calm(),
                                  Pieces::dialogButtonHeight, 14.5, _card);
        } else {
            b = new GhostButton(buttons[i].label, buttons[i].icon, answer, Pieces::dialogButtonHeight, false,
                                14.5, Colors::textPale, _card);
        }
        b->setObjectName(QStringLiteral("dialog-button-%1").arg(i));
        row->addWidget(b, 1, Qt::AlignTop);
    }
    column->addLayout(row);
    setGeometry(parent->rect());
}

OverlayDialog::~OverlayDialog() {
    // An unanswered dialog still finishes, so whoever waits on it is released.
    if (!_finished) {
        _finished = true;
        emit finished(-1);
    }
}

void OverlayDialog::finish(int result) {
    if (_finished) {
        return;
    }
    _finished = true;
    hide();
    emit finished(result);
}

void centerDialogCard(QWidget* card, QSize area) {
    const int w = std::min(Pieces::dialogWidth, area.width() - 2 * Pieces::sidePadding);
    card->setFixedWidth(w);
    const int h = card->layout()->heightForWidth(w);
    card->setGeometry((area.width() - w) / 2, (area.height() - h) / 2, w, h);
}

void OverlayDialog::resizeEvent(QResizeEvent*) {
    centerDialogCard(_card, size());
}

void OverlayDialog::paintEvent(QPaintEvent*) {
    const DialogStyle style = buildAppTheme().dialog;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), style.barrier);
    p.setPen(QPen(style.border, Metrics::borderWidth));
    p.setBrush(style.background);
    p.drawRoundedRect(QRectF(_card->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), style.radius, style.radius);
}

void OverlayDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        finish(-1);
        return;
    }
    QWidget::keyPressEvent(event);
}

// A click on the barrier dismisses a dismissible dialog; any other is answered with its
// buttons only.
void OverlayDialog::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (_dismissible && !_card->geometry().contains(event->position().toPoint())) {
        finish(-1);
    }
}

namespace {
// Built outside the coroutines: g++ 12 cannot keep string literal temporaries in a frame.
QCoro::Task<int> askTrayHint(QWidget* over) {
    return askOver(over, QStringLiteral("Torrelin продолжит работать"),
                   QStringLiteral("Значок — у часов справа внизу (может прятаться под стрелкой ^). Выйти "
                                  "полностью — правый клик по значку → «Выход»."),
                   {{QStringLiteral("Выйти совсем"), false}, {QStringLiteral("Понятно"), true}}, false);
}

QCoro::Task<int> askImportOver(QWidget* over, const ImportQuestion& q) {
    const QString what =
        q.host.isEmpty() ? QStringLiteral("Код ") + q.masked : QStringLiteral("Ссылка ") + q.masked;
    return askOver(over, QStringLiteral("Заменить подписку?"),
                   what + QStringLiteral(" заменит подписку на этом устройстве."),
                   {{QStringLiteral("Отмена"), false}, {QStringLiteral("Заменить"), true}}, true);
}
} // namespace

QCoro::Task<std::optional<CloseChoice>> showTrayHintDialog(QWidget* over) {
    const int answer = co_await askTrayHint(over);
    if (answer == 0) {
        co_return CloseChoice::exit;
    }
    if (answer == 1) {
        co_return CloseChoice::tray;
    }
    co_return std::nullopt;
}

QCoro::Task<bool> showImportDialog(QWidget* over, ImportQuestion question) {
    const int answer = co_await askImportOver(over, question);
    co_return answer == 1;
}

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
    : QWidget(parent), _c(controller), _t(timing) {
    prepareInterface();
    setObjectName(QStringLiteral("root"));
    setWindowTitle(QStringLiteral("Torrelin"));
    setWindowFlag(Qt::FramelessWindowHint);
    setFixedSize(Metrics::windowWidth, Metrics::windowHeight);
    setFocusPolicy(Qt::StrongFocus);
    _c.askTrayHint = TrayHook{this, _hookToken.get()};
    _c.askImport = ImportHook{this, _hookToken.get()};
    connect(&_c, &AppController::changed, this, [this] {
        _sync();
        _scheduleCheck();
    });
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        connect(app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { _holdFocus(now); });
    }
    _sync();
    _scheduleCheck();
}

RootScreen::~RootScreen() {
    if (const auto* hook = _c.askTrayHint.target<TrayHook>(); hook && hook->owner == _hookToken.get()) {
        _c.askTrayHint = nullptr;
    }
    if (const auto* hook = _c.askImport.target<ImportHook>(); hook && hook->owner == _hookToken.get()) {
        _c.askImport = nullptr;
    }
}

OverlayDialog* RootScreen::dialog() const {
    for (auto* d : findChildren<OverlayDialog*>(Qt::FindDirectChildrenOnly)) {
        if (!d->isFinished()) {
            return d;
        }
    }
    return nullptr;
}

AppTitleBar::Options RootScreen::_barOptions() const {
    AppTitleBar::Options o;
    o.shell = _c.desktop();
    AppController* c = &_c;
    o.close = [c] { launch(c->requestClose(), QStringLiteral("close")); };
    return o;
}

void RootScreen::_sync() {
    Mode mode = Mode::main;
    if (!_c.initDone()) {
        mode = Mode::loading;
    } else if (_c.state().phase == VpnPhase::noAccount) {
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
    _shownTab.reset();
    _shownPage.reset();
    // Every piece of the previous mode lives under the body.
    delete _body.data();
    _body = new QWidget(this);
    _body->setGeometry(rect());
    _body->show();
    if (mode == Mode::loading) {
        _spinner = new RingSpinner(Pieces::spinnerSize, Colors::cyan, Pieces::spinnerStroke, _body);
        _spinner->setGeometry((width() - Pieces::spinnerSize) / 2, (height() - Pieces::spinnerSize) / 2,
                              Pieces::spinnerSize, Pieces::spinnerSize);
        _spinner->show();
    } else if (mode == Mode::onboarding) {
        OnboardingScreen::Options options;
        options.prefill = !_c.demo();
        _tabScreen = new OnboardingScreen(_c, options, _body);
        _tabScreen->setGeometry(rect());
        _tabScreen->show();
    }
    if (mode != Mode::main) {
        _titleBar = new AppTitleBar(_barOptions(), _body);
        _titleBar->setGeometry(0, 0, width(), Metrics::titleBarHeight);
        _titleBar->show();
    }
    _raiseFloating();
}

void RootScreen::_syncMain() {
    const AppTab tab = _c.tab();
    const StatePalette palette =
        tab == AppTab::home ? StatePalette::of(_c.state().phase) : StatePalette::calm();
    if (_shownTab != tab) {
        _shownTab = tab;
        _setTabScreen(tab);
    }
    if (!_dock) {
        AppController* c = &_c;
        _dock = new BottomDock(
            tab, [c](AppTab t) { c->selectTab(t); }, palette, _body);
        _dock->show();
        _layout();
    }
    if (_dock->tab() != tab || !(_dock->palette() == palette)) {
        _dock->set(tab, palette);
    }
    const std::optional<AppPage> page = _c.page();
    if (_shownPage != page) {
        _shownPage = page;
        _setPage(page);
    }
    _raiseFloating();
}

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
    options.settings = [c] { c->openPage(AppPage::settings); };
    _titleBar = new AppTitleBar(options, _body);
    _titleBar->setGeometry(0, 0, width(), Metrics::titleBarHeight);
    _titleBar->show();
    if (_dock) {
        _dock->raise();
    }
    if (_pageLayer) {
        _pageLayer->raise();
    }
}

void RootScreen::_setPage(std::optional<AppPage> page) {
    delete _pageLayer.data();
    if (!page) {
        return;
    }
    _pageLayer = new QWidget(_body);
    _pageLayer->setObjectName(QStringLiteral("page-layer"));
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
    options.back = [c] { c->back(); };
    _pageTitleBar = new AppTitleBar(options, _pageLayer);
    _pageTitleBar->setGeometry(0, 0, width(), Metrics::titleBarHeight);
    _pageLayer->show();
    animateIn(_pageLayer, _t.pageTransition, Pieces::pageSlide);
}

void RootScreen::_raiseFloating() {
    if (_toast) {
        _toast->raise();
    }
    // Questions, the trial and the update dialogs stay over whatever the screen rebuilt.
    for (auto* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w != _body && w != _toast) {
            w->raise();
        }
    }
}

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
    std::stable_sort(found.begin(), found.end(), [root](QWidget* a, QWidget* b) {
        const QPoint pa = a->mapTo(root, QPoint());
        const QPoint pb = b->mapTo(root, QPoint());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return found;
}
} // namespace

QWidget* RootScreen::modal() const {
    const QObjectList& kids = children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        auto* w = qobject_cast<QWidget*>(*it);
        if (w && w != _body && w != _toast && !w->isHidden()) {
            return w;
        }
    }
    return nullptr;
}

QList<QWidget*> RootScreen::tabChain() const {
    if (QWidget* open = modal()) {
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

bool RootScreen::focusNextPrevChild(bool next) {
    const QList<QWidget*> chain = tabChain();
    if (chain.isEmpty()) {
        return true;
    }
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    const qsizetype n = chain.size();
    qsizetype to = next ? 0 : n - 1;
    if (at >= 0) {
        to = (at + (next ? 1 : n - 1)) % n;
    }
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// Whatever takes the focus while a dialog is open, the focus goes back into the dialog.
void RootScreen::_holdFocus(QWidget* now) {
    QWidget* open = modal();
    if (!open || !now || now == open || open->isAncestorOf(now) || !isAncestorOf(now)) {
        return;
    }
    const QList<QWidget*> inside = focusables(this, open);
    (inside.isEmpty() ? open : inside.first())->setFocus(Qt::OtherFocusReason);
}

void RootScreen::keyPressEvent(QKeyEvent* event) {
    if (QWidget* open = modal()) {
        // A key that reached the window past an open dialog belongs to the dialog.
        open->setFocus(Qt::OtherFocusReason);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        _c.back();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RootScreen::_scheduleCheck() {
    if (_checkScheduled) {
        return;
    }
    _checkScheduled = true;
    // After the frame this change produces; a screen gone by then does nothing.
    QTimer::singleShot(0, this, [this] {
        _checkScheduled = false;
        _check();
    });
}

void RootScreen::_check() {
    if (_c.initDone()) {
        if (const std::optional<QString> text = _c.takeToast()) {
            _showToast(*text);
        }
        const auto& update = _c.state().update;
        if (update && update->mandatory && !_mandatoryOpen) {
            _openMandatory();
        }
    }
    emit checked();
}

void RootScreen::_openMandatory() {
    _mandatoryOpen = true;
    const QPointer<RootScreen> self(this);
    // The mark clears when the dialog closes, so a later change may open it again.
    auto run = [](QPointer<RootScreen> self, AppController* c) -> QCoro::Task<void> {
        co_await showMandatoryUpdateDialog(self.data(), c);
        if (self) {
            self->_mandatoryOpen = false;
        }
    };
    launch(run(self, &_c), QStringLiteral("mandatory update"));
}

void RootScreen::_showToast(const QString& text) {
    delete _toast.data();
    // Above the dock where it shows; near the bottom edge on screens without one.
    const bool dock = _dock && _dock->isVisible() && !(_pageLayer && !_pageLayer->isHidden());
    const int inset = dock ? buildAppTheme().toast.bottomInset : buildAppTheme().toast.sideInset;
    QRect avoid;
    if (Tappable::lastTapWindow() && Tappable::lastTapWindow() == window()) {
        const QRect area = Tappable::lastTapArea();
        avoid = QRect(mapFrom(window(), area.topLeft()), area.size());
    }
    _toast = new Toast(text, _t.toast, this, inset, avoid);
    _toast->show();
    _raiseFloating();
    emit toastShown(text);
}

} // namespace torrelin
