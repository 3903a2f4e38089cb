#include "ui/screens/diag.h"

#include "core/base/async.h"
#include "core/base/text.h"
#include "ui/format.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/cards.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/textpaint.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace torrelin {

namespace {

namespace Look {
constexpr int tile = 52;
constexpr int tileSpinner = 26;
constexpr int mark = 24;
constexpr int retry = 34;
// Counted in UTF-16 units by QString::size: "87 Мбит/с" is 9 units and fits, a sentence does not.
constexpr int valueMaxLength = 14;
inline const QColor green = QColor::fromRgba(0xFF34D399);
inline const QColor red = QColor::fromRgba(0xFFFF4D6D);
inline const QColor mint = QColor::fromRgba(0xFFD9FFF0);
inline const QColor pinkPale = QColor::fromRgba(0xFFFFD9DF);
inline const QColor skeleton = Colors::withAlpha(Qt::white, 0.10);
} // namespace Look

// The square tile with a vertical gradient and a dark icon, or a spinner on cyan.
class ResultTile : public QWidget {
public:
    // An empty icon leaves the bare gradient, which runningCard uses as the backing for its
    // spinner.
    ResultTile(const QColor& top, const QColor& bottom, const QString& icon, QWidget* parent = nullptr)
        : QWidget(parent), _top(top), _bottom(bottom), _icon(icon) {
        setFixedSize(Look::tile, Look::tile);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(0, 0, 0, height());
        fill.setColorAt(0, _top);
        fill.setColorAt(1, _bottom);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 15, 15);
        if (!_icon.isEmpty()) {
            // The inset of 14 on both sides leaves 52 - 28 = 24 px for the icon.
            paintIcon(p, _icon, QRectF(rect()).adjusted(14, 14, -14, -14), Colors::onCyan, 2.4);
        }
    }

private:
    QColor _top;
    QColor _bottom;
    QString _icon;
};

// Returned without a parent; the layout that takes the card in fill also gives it its owner.
QWidget* runningCard() {
    auto* card = new GlassCard(18, 18, Colors::withAlpha(Colors::cyan, 0.3), true, Colors::cyan);
    card->setObjectName(QStringLiteral("diag-running"));
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    auto* tile =
        new ResultTile(Colors::withAlpha(Colors::cyan, 0.18), Colors::withAlpha(Colors::cyan, 0.10), {});
    // The spinner is a child of the tile and the tile has no layout, so the position has to be set
    // by hand: (52 - 26) / 2 = 13 px from the left and top.
    auto* spinner = new RingSpinner(Look::tileSpinner, Colors::cyan, 2.6, tile);
    spinner->setGeometry((Look::tile - Look::tileSpinner) / 2, (Look::tile - Look::tileSpinner) / 2,
                         Look::tileSpinner, Look::tileSpinner);
    row->addWidget(tile, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(new TextView(QStringLiteral("Проверяем соединение…"), AppText::s(18, {.w = 800}), 1));
    texts->addWidget(new TextView(QStringLiteral("обычно до 10 секунд"), AppText::rowSub(), 1));
    row->addLayout(texts, 1);
    card->column()->addLayout(row);
    return card;
}

// The titles are fixed text, not read from the controller, since the steps are not known while the
// check runs. A change in the real steps does not reach this list.
QWidget* skeletonList() {
    auto* list = new ListCard;
    list->setObjectName(QStringLiteral("diag-skeleton"));
    for (const QString& title :
         {QStringLiteral("Интернет"), QStringLiteral("Ограничение связи"), QStringLiteral("Сервер"),
          QStringLiteral("Скорость"), QStringLiteral("Утечки")}) {
        auto* spinner = new RingSpinner(14, Colors::textMuted, 1.8);
        spinner->setFixedSize(14, 14);
        auto* dot = new QWidget;
        dot->setFixedSize(Look::mark, Look::mark);
        auto* lay = new QHBoxLayout(dot);
        // The 24 px box less 5 px on both sides is exactly the 14 px spinner; a change to one of
        // these sizes needs the others changed too.
        lay->setContentsMargins(5, 5, 5, 5);
        lay->addWidget(spinner);
        list->addRow(makeRow(title, {}, dot, nullptr, {}, false, Colors::textMuted));
    }
    return list;
}

} // namespace

// Adding 500 before the integer division rounds to the nearest second: 2499 ms gives 2, 2500 ms
// gives 3. For 200 ms the division gives 0, and the outer max lifts it to 1; a negative duration
// also ends as 1.
qint64 diagSeconds(std::chrono::milliseconds took) {
    const qint64 ms = std::max<qint64>(0, took.count());
    return std::max<qint64>(1, (ms + 500) / 1000);
}

QString diagSummaryLine(std::optional<std::chrono::milliseconds> took, std::optional<QDateTime> at) {
    QStringList parts;
    if (took) {
        parts << QStringLiteral("проверили за ") + secondsWord(diagSeconds(*took));
    }
    // An invalid time is treated as absent. It would format to an empty string and leave the
    // separator dangling after the first part.
    if (at && at->isValid()) {
        parts << at->toLocalTime().toString(QStringLiteral("HH:mm"));
    }
    return parts.join(QStringLiteral(" · "));
}

// Trims first, so blanks around the text do not count towards the limit. "42 мс" becomes a value;
// "нет ответа" has no digit and becomes a subtitle, as does a long sentence that does contain one.
bool detailIsValue(const QString& detail) {
    const QString d = trimBlanks(detail);
    if (d.isEmpty() || d.size() > Look::valueMaxLength) {
        return false;
    }
    return std::any_of(d.begin(), d.end(), [](QChar ch) { return ch.isDigit(); });
}

// --- row ---

DiagRow::DiagRow(const DiagStep& step, QWidget* parent) : QWidget(parent), _step(step) {
    // At most one of _value and _subtitle is filled, and an empty detail leaves both empty. The
    // measuring and painting code relies on this and tests each for emptiness.
    const QString detail = trimBlanks(step.detail);
    if (detailIsValue(detail)) {
        _value = detail;
    } else {
        _subtitle = detail;
    }
    // A subtitle can wrap, so the height depends on the width, and the layout has to ask for it
    // through heightForWidth.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The texts are painted and not held in child labels, so assistive tools learn them from these
    // two properties.
    setAccessibleName(step.title);
    setAccessibleDescription(detail);
}

double DiagRow::_textWidth(int width) const {
    // Takes off 16 px of margin on both sides, the mark and the 12 px gap: a row of 340 leaves 340
    // - 32 - 24 - 12 = 272. A value 60 px wide takes 72 more and leaves 200.
    double w = width - 32 - Look::mark - 12;
    if (!_value.isEmpty()) {
        w -= lineWidth(AppText::m(Colors::textSecondary, 12), _value) + 12;
    }
    // The floor keeps a very narrow row from asking for text of zero or negative width.
    return std::max(10.0, w);
}

int DiagRow::heightForWidth(int width) const {
    double h = AppText::rowTitle(Colors::text).lineStep();
    if (!_subtitle.isEmpty()) {
        h += 2 + TextBlock{_subtitle, AppText::rowSub(), _textWidth(width)}.height();
    }
    // The mark sets the least height, and 24 adds 12 px above and below: a single title line of 20
    // px gives max(20, 24) + 24 = 48.
    return int(std::ceil(std::max<double>(h, Look::mark) + 24));
}

QSize DiagRow::sizeHint() const {
    return {340, heightForWidth(width() > 0 ? width() : 380)};
}

void DiagRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = _step.ok ? Look::green : Look::red;
    const QRectF mark(16, (height() - Look::mark) / 2.0, Look::mark, Look::mark);
    p.setPen(QPen(Colors::withAlpha(color, 0.4), Metrics::borderWidth));
    p.setBrush(Colors::withAlpha(color, 0.15));
    p.drawEllipse(mark.adjusted(0.5, 0.5, -0.5, -0.5));
    paintIcon(p, _step.ok ? QStringLiteral("check") : QStringLiteral("x"), mark.adjusted(5, 5, -5, -5), color,
              2.2);
    // QRectF::right is left plus width, so x is 16 + 24 + 12 = 52, which agrees with the space
    // _textWidth takes off.
    const double x = mark.right() + 12;
    const double w = _textWidth(width());
    const TextStyle title = AppText::rowTitle(Colors::text);
    double textHeight = title.lineStep();
    if (!_subtitle.isEmpty()) {
        // The same sum as in heightForWidth, including the 2 px gap; if the two differ, the
        // subtitle is cut or sits off centre.
        textHeight += 2 + TextBlock{_subtitle, AppText::rowSub(), w}.height();
    }
    double y = (height() - textHeight) / 2.0;
    paintLine(p, QRectF(x, y, w, title.lineStep()), title, _step.title);
    if (!_subtitle.isEmpty()) {
        TextBlock{_subtitle, AppText::rowSub(), w}.paint(p, QPointF(x, y + title.lineStep() + 2));
    }
    if (!_value.isEmpty()) {
        paintLine(p, QRectF(0, 0, width() - 16, height()), AppText::m(Colors::textSecondary, 12), _value,
                  Qt::AlignRight | Qt::AlignVCenter);
    }
}

// --- screen ---

DiagScreen::DiagScreen(AppController& controller, QWidget* parent)
    : ControllerScreen(controller, false, parent) {
    // fill is virtual, and a call from the base constructor would not reach this override, so the
    // first build starts here.
    rebuildNow();
}

void DiagScreen::fill(QVBoxLayout* column) {
    AppController* c = &_c;
    const std::optional<QList<DiagStep>> result = _c.diag().result();
    _running = _c.diag().running() || !result;
    const bool allOk =
        result && std::all_of(result->begin(), result->end(), [](const DiagStep& s) { return s.ok; });
    if (_running) {
        setGlow(Colors::cyan);
        column->addWidget(runningCard());
        column->addWidget(skeletonList());
    } else {
        const QColor color = allOk ? Look::green : Look::red;
        setGlow(color);
        auto* card = new GlassCard(16, 18, Colors::withAlpha(color, 0.35));
        card->setObjectName(QStringLiteral("diag-summary"));
        auto* row = new QHBoxLayout;
        row->setSpacing(14);
        row->addWidget(new ResultTile(allOk ? Look::mint : Look::pinkPale, color,
                                      allOk ? QStringLiteral("check") : QStringLiteral("alert")),
                       0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* title = new TextView(allOk ? QStringLiteral("Всё работает") : QStringLiteral("Есть проблема"),
                                   AppText::s(19, {.w = 800}), 1);
        title->setObjectName(QStringLiteral("diag-title"));
        texts->addWidget(title);
        auto* line = new TextView(diagSummaryLine(_c.diag().took(), _c.diag().at()), AppText::rowSub(), 1);
        line->setObjectName(QStringLiteral("diag-line"));
        texts->addWidget(line);
        row->addLayout(texts, 1);
        auto* again = new SquareIconButton(
            QStringLiteral("retry"), [c] { launch(c->diag().start(), QStringLiteral("diag")); }, Look::retry,
            QStringLiteral("Проверить ещё раз"));
        again->setObjectName(QStringLiteral("diag-retry"));
        row->addWidget(again, 0, Qt::AlignVCenter);
        card->column()->addLayout(row);
        column->addWidget(card);

        auto* steps = new GlassCard(0, 18);
        steps->setObjectName(QStringLiteral("diag-steps"));
        steps->column()->setSpacing(0);
        for (const DiagStep& step : *result) {
            steps->column()->addWidget(new DiagRow(step));
        }
        column->addWidget(steps);
        column->addWidget(
            allOk ? new NoteCard(QStringLiteral("Отчёт записан в журнал — если что-то пойдёт не так, "
                                                "его можно скопировать в «Помощи»."),
                                 QStringLiteral("check"), Look::green)
                  : new NoteCard(QStringLiteral("Скопируйте отчёт и пришлите в поддержку — по нему "
                                                "видно, на каком шаге обрывается связь."),
                                 QStringLiteral("info"), Colors::cyan));
    }
    const QPointer<QWidget> self(this);
    // One above the other: side by side the support label does not fit.
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(10);
    auto* copy = new GhostButton(
        QStringLiteral("Скопировать отчёт"), QStringLiteral("copy"),
        [self, c] { copyReport(self.data(), *c); }, 48, false, 13.5);
    copy->setObjectName(QStringLiteral("copy-report"));
    auto* write = new GhostButton(
        QStringLiteral("Написать в поддержку"), QStringLiteral("headset"),
        [c] { c->addresses().open(c->addresses().supportUrl()); }, 48, false, 13.5);
    write->setObjectName(QStringLiteral("write-support"));
    buttons->addWidget(copy);
    buttons->addWidget(write);
    column->addLayout(buttons);
}

} // namespace torrelin
