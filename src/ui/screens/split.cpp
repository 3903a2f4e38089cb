/*
 * Shows and edits the list of sites that open without the VPN. The SplitScreen constructor builds
 * the input row and the error line once, while fill() lays out the list and the notes from the
 * controller's current directDomains. Enter and the add button both lead to add(), which turns
 * blank input away and otherwise starts _addTask(). A message returned from there is shown as the
 * error, and no message means the site was taken and the field is emptied. SiteField and
 * LetterTile paint themselves from a small state of their own.
 */
#include "ui/screens/split.h"

#include "app/domainutils.h"
#include "core/base/async.h"
#include "core/base/text.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/cards.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/textpaint.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace torrelin {

namespace {

namespace Look {
// Shared by SiteField and both sides of AddButton, so the two stay level in the input row.
constexpr int fieldHeight = 46;
constexpr double fieldRadius = 14;
constexpr int fieldIcon = 18;
constexpr int letterTile = 38;
constexpr double letterRadius = 11;
constexpr int trashButton = 32;
constexpr double addPressScale = 0.94;
inline const QColor fieldBackground = QColor::fromRgba(0xFF050B16);
inline const QColor fieldBorder = Colors::withAlpha(Qt::white, 0.12);
inline const QColor fieldErrorBorder = Colors::withAlpha(QColor::fromRgba(0xFFFF4D6D), 0.60);
inline const QColor addTop = QColor::fromRgba(0xFF5BE8FF);
inline const QColor addBottom = QColor::fromRgba(0xFF00C8F5);
inline const QColor letterBackground = QColor::fromRgba(0xFF121C2E);
inline const QColor letterText = QColor::fromRgba(0xFFCFF4FF);
inline const QColor safeGreen = QColor::fromRgba(0xFF34D399);
} // namespace Look

// The square add button with the cyan gradient.
class AddButton : public Tappable {
public:
    AddButton(Action action, QWidget* parent = nullptr) : Tappable(parent) {
        setTapAction(std::move(action));
        setPressScale(Look::addPressScale);
        setFixedSize(Look::fieldHeight, Look::fieldHeight);
        setToolTip(QStringLiteral("Добавить"));
        // The button paints an icon and no text, so this name gives a screen reader something to
        // read.
        setAccessibleName(QStringLiteral("Добавить"));
    }

protected:
    void paintContent(QPainter& p) override {
        QLinearGradient fill(0, 0, 0, height());
        fill.setColorAt(0, Look::addTop);
        fill.setColorAt(1, Look::addBottom);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), Look::fieldRadius, Look::fieldRadius);
        // Centres the 22 px icon: (46 - 22) / 2 = 12 px on each side. One inset serves both axes
        // because the button is square.
        const double inset = (width() - 22) / 2.0;
        paintIcon(p, QStringLiteral("plus"), QRectF(inset, inset, 22, 22), Colors::onCyan, 2.4);
    }
};

} // namespace

SiteField::SiteField(QWidget* parent) : QWidget(parent) {
    setFixedHeight(Look::fieldHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 10, 0);
    row->setSpacing(10);
    row->addWidget(new AppIcon(QStringLiteral("link"), Look::fieldIcon, Colors::textMuted), 0,
                   Qt::AlignVCenter);
    _edit = new QLineEdit(this);
    _edit->setObjectName(QStringLiteral("site-field"));
    // The inner edit gives up its frame, and its background below, because paintEvent() draws both
    // around the icon and the text together.
    _edit->setFrame(false);
    _edit->setPlaceholderText(QStringLiteral("Вставьте ссылку на сайт"));
    _edit->setFont(AppText::s(14.5).font());
    _edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }")
                             .arg(Colors::text.name(QColor::HexRgb)));
    QPalette pal = _edit->palette();
    pal.setColor(QPalette::PlaceholderText, Colors::textMuted);
    _edit->setPalette(pal);
    row->addWidget(_edit, 1);
    // Focus lands on the inner edit, not on this widget, so the filter is how the frame learns
    // that its border has to be repainted.
    _edit->installEventFilter(this);
}

// The border shows where the keyboard is.
bool SiteField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // update() only queues the repaint; paintEvent() then asks hasFocus() itself, so nothing
        // about the focus is stored here.
        update();
    }
    // The base class returns false, so the edit still receives the focus event.
    return QWidget::eventFilter(watched, event);
}

// Called on every text change through SplitScreen::_setError(), so an unchanged flag is dropped
// without a repaint.
void SiteField::setError(bool error) {
    if (_error != error) {
        _error = error;
        update();
    }
}

void SiteField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The error colour is tested first and therefore wins over the focus colour: a focused field
    // with an error stays red.
    p.setPen(QPen(_error              ? Look::fieldErrorBorder
                  : _edit->hasFocus() ? Colors::cyan
                                      : Look::fieldBorder,
                  Metrics::borderWidth));
    p.setBrush(Look::fieldBackground);
    // The 1 px pen is centred on the path, so the path is moved in by half a pixel. At a height of
    // 46 it runs from 0.5 to 45.5 and the stroke covers exactly 0 to 46; without the inset its
    // outer half would be clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Look::fieldRadius, Look::fieldRadius);
}

LetterTile::LetterTile(const QString& name, QWidget* parent) : QWidget(parent), _letter(letterOf(name)) {
    setFixedSize(Look::letterTile, Look::letterTile);
}

QString LetterTile::letterOf(const QString& name) {
    // at(0) below needs at least one character, so the empty name is settled first.
    if (name.isEmpty()) {
        return QStringLiteral("?");
    }
    // A letter outside the basic plane takes two code units.
    const qsizetype n = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    // For "example.com" n is 1 and the result is "E". A lone high surrogate also gives n = 1,
    // because the size check above keeps the pair case to names that have a second unit.
    return name.left(n).toUpper();
}

void LetterTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Look::letterBackground);
    p.drawRoundedRect(QRectF(rect()), Look::letterRadius, Look::letterRadius);
    paintLine(p, QRectF(rect()), AppText::s(16, {.color = Look::letterText, .w = 800}), _letter,
              Qt::AlignCenter);
}

SplitScreen::SplitScreen(AppController& controller, QWidget* parent)
    : ControllerScreen(controller, true, parent) {
    body()->addWidget(
        new NoteCard(QStringLiteral("Банки, Госуслуги, маркетплейсы и другие российские сайты уже "
                                    "идут напрямую."),
                     QStringLiteral("shield"), Look::safeGreen));
    auto* inputs = new QWidget;
    auto* row = new QHBoxLayout(inputs);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    _field = new SiteField;
    row->addWidget(_field, 1);
    // The tap action holds a guarded pointer, which turns null when the screen is destroyed, so a
    // late call does nothing.
    const QPointer<SplitScreen> self(this);
    auto* addButton = new AddButton([self] {
        if (self) {
            self->add();
        }
    });
    addButton->setObjectName(QStringLiteral("add-site"));
    row->addWidget(addButton);
    body()->addWidget(inputs);
    _errorView = new TextView({}, AppText::s(12.5, {.color = ScreenLook::pink, .w = 600}));
    _errorView->setObjectName(QStringLiteral("split-error"));
    _errorView->hide();
    body()->addWidget(_errorView);
    connect(_field->edit(), &QLineEdit::returnPressed, this, &SplitScreen::add);
    // Any edit withdraws the previous error. The handler reaches both _field and _errorView, so it
    // is connected after the two exist.
    connect(_field->edit(), &QLineEdit::textChanged, this, [this] { _setError(std::nullopt); });
    // The first build is started here and not in the base constructor, because a virtual call made
    // there could not reach this class's fill().
    rebuildNow();
}

QLineEdit* SplitScreen::field() const {
    return _field->edit();
}

// The one place that writes _error. It updates the stored text, the frame's red border and the
// line under the field together; nullopt clears all three.
void SplitScreen::_setError(std::optional<QString> error) {
    _error = std::move(error);
    _field->setError(_error.has_value());
    _errorView->setText(_error.value_or(QString()));
    _errorView->setVisible(_error.has_value());
}

// Trimming serves only to detect blank input; the text is passed on as typed, and normalising it
// is left to addDomain().
void SplitScreen::add() {
    const QString text = _field->edit()->text();
    if (trimBlanks(text).isEmpty()) {
        _setError(QStringLiteral("Вставьте ссылку или адрес сайта"));
        return;
    }
    launch(_addTask(QPointer<SplitScreen>(this), &_c, text), QStringLiteral("addDomain"));
}

// Static, with a guarded pointer, because the screen may be closed while addDomain() is pending.
// The text is taken by value so that it lives in the coroutine's frame across the wait. The
// controller is a plain pointer and must outlive the task.
QCoro::Task<void> SplitScreen::_addTask(QPointer<SplitScreen> self, AppController* controller, QString text) {
    const std::optional<QString> result = co_await controller->edits().addDomain(text);
    if (!self) {
        co_return;
    }
    // No result means success. On an error the text stays in the field, so the user can correct it
    // instead of typing it again.
    if (!result) {
        self->_field->edit()->clear();
    }
    // Comes after clear(), whose textChanged signal has already reset the error; on failure this
    // is the call that shows the message.
    self->_setError(result);
}

void SplitScreen::fill(QVBoxLayout* column) {
    AppController* c = &_c;
    column->addWidget(sectionHeading(QStringLiteral("Ваши сайты")));
    const QStringList domains = _c.edits().current().directDomains;
    if (domains.isEmpty()) {
        auto* empty = new GlassCard(16, 18);
        empty->setObjectName(QStringLiteral("sites-empty"));
        empty->column()->addWidget(
            new TextView(QStringLiteral("Пока пусто. Добавьте сайт, который должен открываться без VPN, — "
                                        "например, ссылку на свой рабочий портал."),
                         AppText::s(13.5, {.color = Colors::textSecondary, .h = 1.4})));
        column->addWidget(empty);
    } else {
        auto* list = new ListCard;
        list->setObjectName(QStringLiteral("sites"));
        for (int i = 0; i < domains.size(); ++i) {
            // The stored string is what removeDomain() gets, while the display form is used for
            // the title and the letter tile. Passing the display form instead could miss the
            // entry.
            const QString& stored = domains[i];
            const QString shown = displayDomain(stored);
            // The action captures the controller and a copy of the string, not the screen or the
            // local list: the list is gone once fill() returns, and the task needs nothing from
            // the page.
            auto* remove = new SquareIconButton(
                QStringLiteral("trash"),
                [c, stored] { launch(c->edits().removeDomain(stored), QStringLiteral("removeDomain")); },
                Look::trashButton, QStringLiteral("Убрать"));
            // Numbered by position, so "remove-0" belongs to the row "site-0". The numbers shift
            // when an earlier site is removed and do not identify a site.
            remove->setObjectName(QStringLiteral("remove-%1").arg(i));
            auto* row =
                makeRow(shown, QStringLiteral("и все его поддомены"), new LetterTile(shown), remove, {});
            row->setObjectName(QStringLiteral("site-%1").arg(i));
            list->addRow(row);
        }
        column->addWidget(list);
    }
    column->addWidget(
        new NoteCard(QStringLiteral("Изменения применяются сразу — переподключать ничего не нужно."),
                     QStringLiteral("check"), Colors::cyan));
    auto* soon = new QWidget;
    auto* row = new QHBoxLayout(soon);
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(8);
    // Equal stretches on both sides keep the icon and its text together in the middle.
    row->addStretch(1);
    row->addWidget(new AppIcon(QStringLiteral("apps"), 16, Colors::textMuted));
    row->addWidget(new TextView(QStringLiteral("Выбор приложений — скоро в версии для Windows"),
                                AppText::s(12.5, {.color = Colors::textMuted}), 1));
    row->addStretch(1);
    column->addWidget(soon);
}

} // namespace torrelin
