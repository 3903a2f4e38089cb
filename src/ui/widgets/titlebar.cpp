/*
 * Draws the window's top bar and lets the window be dragged by it. The left side is either the
 * brand or a title, which becomes pressable when there is a back action; the right side holds an
 * optional settings button, then minimise and close. The options given at construction decide
 * which controls exist, and resizeEvent places the two sides by hand because the bar itself has no
 * layout. Without a shell the bar looks the same, but its window buttons do nothing and a press
 * does not move the window.
 */
#include "ui/widgets/titlebar.h"

#include "ui/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/textpaint.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace torrelin {

namespace {

TextStyle brandStyle(const QColor& color) {
    return AppText::s(Pieces::brandSize, {.color = color, .w = 800, .ls = Pieces::brandSpacing});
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
        // Measured as one whole word and rounded up, with 2 pixels to spare: the name is painted
        // in two pieces, and paintLine would put an ellipsis in a piece that did not fit.
        _name->setFixedSize(int(std::ceil(lineWidth(brandStyle(Colors::text), text))) + 2,
                            Metrics::titleBarHeight);
        row->addWidget(_name);
        // The name is a bare QWidget, so its painting is done from this filter instead of a
        // subclass.
        _name->installEventFilter(this);
        // Covers the children too, so a press on the brand reaches the bar and can start a window
        // move.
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
            // Only the left edge moves, by the advance of the first piece, so the second piece
            // starts where the first ends.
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
    // The initialiser list notes whether there is a back action before the body moves the action
    // away. An empty action leaves the base disabled, so a title without a back arrow is plain
    // text.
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
        // The large style applies only without an arrow; a title behind one is small whatever the
        // option says.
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
            // The background fades in with the hover level: at 0.5 it has half of the hover
            // colour's own alpha, at 1 all of it.
            p.setBrush(Colors::withAlpha(hover, hover.alphaF() * level));
            p.drawRoundedRect(box, Pieces::windowButtonRadius, Pieces::windowButtonRadius);
        }
        // Only the close icon changes colour on hover, in step with its background.
        const QColor icon =
            _danger ? Colors::lerp(Colors::textSecondary, Colors::red, level) : Colors::textSecondary;
        const double inset = (Pieces::windowButton - Pieces::windowButtonIcon) / 2.0;
        paintIcon(p, _icon, box.adjusted(inset, inset, -inset, -inset), icon);
    }

private:
    QString _icon;
    bool _danger;
};

} // namespace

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
    // The minimise action looks up the window when tapped, not now, since the bar may be put into
    // its window after construction.
    const QPointer<QWidget> self(this);
    Tappable::Action minimise;
    Tappable::Action close;
    // Without a shell both actions stay empty, even if a close action was given, and WindowButton
    // replaces an empty action with one that does nothing.
    if (_o.shell) {
        minimise = [self] {
            if (self && self->window()) {
                self->window()->showMinimized();
            }
        };
        close = _o.close;
    }
    auto* min = new WindowButton(QStringLiteral("minus"), QStringLiteral("Свернуть"), false,
                                 windowButtonHover, minimise, _right);
    min->setObjectName(QStringLiteral("minimise"));
    auto* cls = new WindowButton(QStringLiteral("x"), QStringLiteral("Закрыть"), true, windowButtonHover,
                                 close, _right);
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
    // The group reaches 6 pixels into the side padding. With a bar 400 wide, a padding of 20 and a
    // group 100 wide, it starts at 286, and the left side gets 286 - 20 - 8 = 258 pixels, ending 8
    // short of it.
    _right->setGeometry(width() - Pieces::sidePadding + 6 - r.width(), (height() - r.height()) / 2, r.width(),
                        r.height());
    // Held at zero so that a very narrow bar does not produce a negative width.
    const int leftWidth = std::max(0, _right->x() - Pieces::sidePadding - 8);
    if (!_o.title) {
        const QSize b = _left->sizeHint();
        // The brand takes no more than its own width, while a title below gets all the room there
        // is before it is cut with an ellipsis.
        _left->setGeometry(Pieces::sidePadding, 0, std::min(b.width(), leftWidth), height());
    } else {
        _left->setGeometry(Pieces::sidePadding, 0, leftWidth, height());
    }
}

// Empty on purpose of the layout: the bar paints nothing itself, so what lies behind it shows
// between the controls.
void AppTitleBar::paintEvent(QPaintEvent*) {}

void AppTitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !_o.shell) {
        return;
    }
    // The native handle is null until the window has been created. Once started, the move is run
    // by the window system, so the bar needs no move or release handling.
    if (QWindow* handle = window()->windowHandle()) {
        handle->startSystemMove();
    }
}

} // namespace torrelin
