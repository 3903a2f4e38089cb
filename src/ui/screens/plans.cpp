/*
 * Draws the subscription tab and the renewal page, and the ring and chips they use. ringFigures,
 * subsStatusLine and subsTiles turn an optional SubInfo into plain figures and texts, which
 * SubsScreen::fill puts on cards. The renewal page moves through loading, choices or a cabinet
 * fallback, waiting and paid; fill picks the view from the state flags, so code that changes a
 * flag calls rebuildNow afterwards. Choosing a chip is the exception and updates the widgets in
 * place. The network steps are coroutines that hold a QPointer to the page and a shared
 * AccountApi, and look at the pointer again after an await before touching the page.
 */
#include "ui/screens/plans.h"

#include "core/base/async.h"
#include "ui/format.h"
#include "ui/views/renewal.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/cards.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/painters.h"
#include "ui/widgets/textpaint.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace torrelin {

namespace {

namespace Look {
constexpr int ring = 76;
constexpr double ringLabel = 21;
constexpr std::chrono::milliseconds ringGrow{700};
constexpr double planTitle = 18;
constexpr double statusLine = 12.5;
// Keeps a visible sliver of arc while something is left: 1 day of 30 is 0.033 and is raised to
// 0.04. Ended or missing subscriptions bypass the clamp and get a plain 0.
constexpr double minRingFraction = 0.04;
constexpr int chipWidth = 150;
constexpr int chipHeight = 58;
constexpr double chipRadius = 14;
constexpr std::chrono::milliseconds chipChange{160};
constexpr double priceSize = 22;
constexpr double successTitle = 24;
// Used both for the pay button and for the space around the spinner that replaces it, so the two
// must change together.
constexpr int payHeight = 56;
constexpr int paySpinner = 24;
constexpr int loadSpinner = 26;
inline const QColor expiredBorder = Colors::withAlpha(Colors::amber, 0.35);
inline const QColor chipFill = Colors::withAlpha(Qt::white, 0.04);
inline const QColor chipBorder = Colors::withAlpha(Qt::white, 0.08);
inline const QColor chipSelectedFill = Colors::withAlpha(Colors::cyan, 0.14);
} // namespace Look

} // namespace

// --- days ring ---

RingFigures ringFigures(const std::optional<SubInfo>& info, const QDateTime& now) {
    RingFigures figures;
    const bool expires = info && info->expire;
    const bool expired = info && info->isExpired(now);
    // info is dereferenced only when expires is true, which already implies that info is set. No
    // info and no end date both give the infinity sign.
    figures.label = !expires ? QStringLiteral("∞") : QString::number(expired ? 0 : info->daysLeft(now));
    if (!info || expired) {
        figures.fraction = 0;
    } else if (info->isFree() && info->total > 0) {
        // The division needs the total > 0 test above; a free plan with a zero total falls through
        // to the date-based cases.
        figures.fraction =
            std::clamp(double(info->leftBytes()) / double(info->total), Look::minRingFraction, 1.0);
    } else if (!info->expire) {
        figures.fraction = 1;
    } else {
        // A full ring stands for 30 days or more: 12 days left gives 0.4, while 90 days gives 3.0
        // and is clamped to 1.
        figures.fraction = std::clamp(info->daysLeft(now) / 30.0, Look::minRingFraction, 1.0);
    }
    return figures;
}

// The order of the checks matters, because each later case relies on what the earlier ones ruled
// out: info is set after the first, and expire is set wherever it is dereferenced.
QString subsStatusLine(const std::optional<SubInfo>& info, const QDateTime& now) {
    if (!info) {
        return QStringLiteral("Данные подписки появятся после обновления");
    }
    const QDate today = now.date();
    if (info->isFree() && !info->expire) {
        return QStringLiteral("Бесплатный тариф: ") + formatBytes(info->total) + QStringLiteral(" в месяц");
    }
    // Comes before the expiry check because for a free plan the date is worded as the day the
    // traffic renews, not as the end of the subscription.
    if (info->isFree()) {
        return QStringLiteral("Бесплатный тариф, ГБ обновятся ") +
               formatDayMonth(info->expire->toLocalTime(), today);
    }
    if (!info->expire) {
        return QStringLiteral("Подписка активна, без срока окончания");
    }
    if (info->isExpired(now)) {
        return QStringLiteral("Подписка закончилась ") + formatDayMonth(info->expire->toLocalTime(), today);
    }
    return QStringLiteral("Подписка активна до ") + formatDayMonth(info->expire->toLocalTime(), today);
}

// Labels are settled first and values second, so that without info the tiles still have their
// headings, with dashes as values.
SubsTiles subsTiles(const std::optional<SubInfo>& info) {
    SubsTiles t{QStringLiteral("Скачано"), QStringLiteral("—"), QStringLiteral("Трафик"),
                QStringLiteral("—")};
    // A missing quota compares as an empty string and so counts as not hard.
    const bool hard = info && info->quota.value_or(QString()) == QStringLiteral("hard");
    // Free wins over hard: a free plan with a hard quota keeps the free labels, and the value
    // branches below test in the same order.
    if (info && info->isFree()) {
        t.leftLabel = QStringLiteral("Осталось");
        t.rightLabel = QStringLiteral("В месяц");
    } else if (hard) {
        t.rightLabel = QStringLiteral("Сложная сеть");
    }
    if (!info) {
        return t;
    }
    t.leftValue = formatBytes(info->isFree() ? info->leftBytes() : info->download);
    if (info->isFree()) {
        t.rightValue = formatBytes(info->total);
    } else if (info->total > 0 && hard) {
        // A hard quota shows what remains, any other limited plan what is used. With 3 GB down, 1
        // GB up and a 10 GB total, the ordinary plan shows 4 GB of 10 GB, while the left tile
        // shows only the 3 GB downloaded.
        t.rightValue = QStringLiteral("осталось ") + formatBytes(info->leftBytes());
    } else if (info->total > 0) {
        t.rightValue =
            formatBytes(info->download + info->upload) + QStringLiteral(" из ") + formatBytes(info->total);
    } else {
        // Reached when the total is zero or less, which is treated as unlimited for a plan that is
        // not free.
        t.rightValue = QStringLiteral("без ограничений");
    }
    return t;
}

// The arc grows from 0 to the given fraction as soon as the ring is made. The animation drives
// _shown, which is what gets painted, so a rebuilt screen with a new ring plays the growth again.
DaysRing::DaysRing(const QString& label, double fraction, const StatePalette& palette, QWidget* parent)
    : QWidget(parent), _label(label), _fraction(fraction), _palette(palette) {
    setFixedSize(Look::ring, Look::ring);
    setAccessibleName(label);
    _grow.setDuration(int(Look::ringGrow.count()));
    _grow.setEasingCurve(Curves::easeOutCubic());
    _grow.setStartValue(0.0);
    _grow.setEndValue(fraction);
    connect(&_grow, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _shown = v.toDouble();
        update();
    });
    _grow.start();
}

void DaysRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The ring is drawn live while it grows, then kept; the label is always drawn live.
    const bool steady = _grow.state() != QAbstractAnimation::Running;
    // Identifies the picture by the fraction on show and the two palette colours, so a kept ring
    // is not mistaken for one with another length or colour.
    const QString look = QString::number(_shown) + u'.' + QString::number(_palette.accent.rgba(), 16) + u'.' +
                         QString::number(_palette.secondary.rgba(), 16);
    // The 4 px inset on each side leaves a 68 px box in the 76 px widget, which keeps the stroke
    // off the widget's edge.
    const QRectF box(4, 4, width() - 8, height() - 8);
    _background.paint(p, QRectF(rect()), look, steady,
                      [&](QPainter& p) { paintRingArc(p, box, _shown, _palette); });
    // The label may take 52 of the box's 68 px; longer numbers get a smaller font instead of
    // running into the arc.
    const TextStyle style = shrinkToFit(AppText::s(Look::ringLabel, {.w = 800}), _label, box.width() - 16);
    paintLine(p, QRectF(rect()), style, _label, Qt::AlignCenter);
}

// --- subscription tab ---

SubsScreen::SubsScreen(AppController& controller, QWidget* parent)
    : ControllerScreen(controller, true, parent) {
    // Called here and not left to the base constructor, because a virtual call made while
    // ControllerScreen is being constructed would not reach this class's overrides.
    rebuildNow();
}

void SubsScreen::fill(QVBoxLayout* column) {
    // Read once, so the expired flag, the ring and the status line are all worked out for the same
    // moment.
    const QDateTime now = _c.now();
    const std::optional<SubInfo> info = _c.status().state().info;
    // Without info this is false, so the card uses the calm palette and the active wording until
    // data arrives.
    const bool expired = info && info->isExpired(now);
    const StatePalette palette = expired ? StatePalette::warning() : StatePalette::calm();

    auto* card = new GlassCard(16, 18, expired ? Look::expiredBorder : Colors::border, true, palette.accent);
    card->setObjectName(QStringLiteral("subs-card"));
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    const RingFigures figures = ringFigures(info, now);
    auto* ring = new DaysRing(figures.label, figures.fraction, palette);
    ring->setObjectName(QStringLiteral("days-ring"));
    row->addWidget(ring, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(new TextView(expired ? QStringLiteral("Закончилась") : QStringLiteral("Активна"),
                                  AppText::kicker(expired ? Colors::amber : Colors::textMutedOnCard), 1));
    const QString title =
        info ? QStringLiteral("«") + info->title + QStringLiteral("»") : QStringLiteral("Torrelin VPN");
    auto* titleView = new TextView(title, AppText::s(Look::planTitle, {.w = 800, .ls = -0.3}), 1);
    titleView->setObjectName(QStringLiteral("plan-title"));
    texts->addWidget(titleView);
    auto* status = new TextView(subsStatusLine(info, now),
                                AppText::s(Look::statusLine, {.color = Colors::textSecondary, .h = 1.35}), 2);
    status->setObjectName(QStringLiteral("status-line"));
    texts->addWidget(status);
    row->addLayout(texts, 1);
    card->column()->addLayout(row);
    column->addWidget(card);

    const SubsTiles t = subsTiles(info);
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(12);
    auto* left = new InfoTile(t.leftLabel, t.leftValue);
    left->setObjectName(QStringLiteral("tile-left"));
    left->setAccessibleName(t.leftLabel);
    auto* right = new InfoTile(t.rightLabel, t.rightValue);
    right->setObjectName(QStringLiteral("tile-right"));
    right->setAccessibleName(t.rightLabel);
    tiles->addWidget(left, 1);
    tiles->addWidget(right, 1);
    column->addLayout(tiles);

    AppController* c = &_c;
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* renew = new PrimaryButton(
        QStringLiteral("Продлить"), QStringLiteral("zap"), [c] { c->addresses().openRenew(); }, palette, 52,
        15);
    renew->setObjectName(QStringLiteral("renew"));
    auto* invite = new GhostButton(
        QStringLiteral("Пригласить друга"), QStringLiteral("users"),
        [c] { launch(c->account().inviteFriend(), QStringLiteral("invite")); }, 52);
    invite->setObjectName(QStringLiteral("invite"));
    buttons->addWidget(renew, 1);
    // Aligned to the top so that it stays level with the primary button's upper edge if the two
    // differ in height.
    buttons->addWidget(invite, 1, Qt::AlignTop);
    column->addLayout(buttons);

    auto* list = new ListCard;
    const QString cabinet =
        QStringLiteral("https://") + _c.options().build.siteHost + QStringLiteral("/cabinet/");
    auto* cabinetRow = makeRow(
        QStringLiteral("Личный кабинет"), QStringLiteral("устройства, платежи, продление"),
        rowIcon(QStringLiteral("laptop")), nullptr, [c, cabinet] { c->addresses().open(cabinet); }, true);
    cabinetRow->setObjectName(QStringLiteral("row-cabinet"));
    list->addRow(cabinetRow);
    // The refresh is a coroutine that may still be running when this screen is destroyed; the
    // QPointer then reads as null, where a raw pointer would dangle.
    const QPointer<QWidget> self(this);
    auto* refreshRow = busyRow(QStringLiteral("Обновить данные"), QStringLiteral("срок, серверы, объявления"),
                               QStringLiteral("retry"), _c.connection().refreshing(),
                               [self, c] { launch(refreshWithToast(self, c), QStringLiteral("refresh")); });
    refreshRow->setObjectName(QStringLiteral("row-refresh"));
    list->addRow(refreshRow);
    column->addWidget(list);

    column->addWidget(new NoteCard(QStringLiteral("Оплата и продление — в личном кабинете или в боте. После "
                                                  "оплаты VPN продолжит работать сам."),
                                   QStringLiteral("info"), Colors::cyan));
}

// --- chips ---

TariffChip::TariffChip(const QString& title, const QString& line, bool selected, Action action,
                       QWidget* parent)
    : Tappable(parent), _title(title), _line(line), _selected(selected), _level(selected ? 1 : 0) {
    setTapAction(std::move(action));
    setFixedSize(Look::chipWidth, Look::chipHeight);
    setAccessibleName(title);
    setAccessibleDescription(line);
    _anim.setDuration(int(Look::chipChange.count()));
    _anim.setEasingCurve(Curves::easeOut());
    connect(&_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _level = v.toDouble();
        update();
    });
}

// Starts from the current _level and not from 0 or 1, so a quick change of mind does not jump: a
// chip deselected at 0.6 fades from 0.6 to 0. Repeating the current state returns early and leaves
// a running fade alone.
void TariffChip::setSelected(bool selected) {
    if (selected == _selected) {
        return;
    }
    _selected = selected;
    _anim.stop();
    _anim.setStartValue(_level);
    _anim.setEndValue(selected ? 1.0 : 0.0);
    _anim.start();
}

QSize TariffChip::sizeHint() const {
    return {Look::chipWidth, Look::chipHeight};
}

void TariffChip::paintContent(QPainter& p) {
    // The half-pixel inset centres the border's stroke on pixel centres and keeps its outer half
    // from being cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(Colors::lerp(Look::chipBorder, Colors::cyan, _level), Metrics::borderWidth));
    p.setBrush(Colors::lerp(Look::chipFill, Look::chipSelectedFill, _level));
    p.drawRoundedRect(box, Look::chipRadius, Look::chipRadius);
    paintLine(p, QRectF(14, 9, width() - 28, 22), AppText::s(14.5, {.w = 700}), _title);
    paintLine(p, QRectF(14, 31, width() - 28, 18),
              AppText::s(12, {.color = Colors::lerp(Colors::textSecondary, Colors::cyan, _level), .w = 600}),
              _line);
}

// --- renewal page ---

RenewScreen::RenewScreen(AppController& controller, RenewTiming timing, QWidget* parent)
    : ControllerScreen(controller, false, parent), _t(timing) {
    _poll.setInterval(_t.poll);
    connect(&_poll, &QTimer::timeout, this, &RenewScreen::checkNow);
    _api = std::shared_ptr<AccountApi>(controller.account().api());
    rebuildNow();
    launch(_load(QPointer<RenewScreen>(this), _api), QStringLiteral("tariffs"));
}

// Coroutines still in flight are not cancelled; they find their QPointer null and leave the page
// alone.
RenewScreen::~RenewScreen() {
    _poll.stop();
}

// Has no value until tariffs with at least one pack and one term are stored. _load stores no
// others, which is why _select may dereference the result once _tariffs is set.
std::optional<qint64> RenewScreen::price() const {
    if (!_tariffs || _tariffs->packs.isEmpty() || _tariffs->terms.isEmpty()) {
        return std::nullopt;
    }
    return Tariffs::price(_tariffs->pack(_packId), _tariffs->term(_months));
}

// Takes its arguments by value so that they live in the coroutine frame while it is suspended. A
// null api, an exception and empty lists all end the same way: _tariffs stays unset and fill shows
// the cabinet button.
QCoro::Task<void> RenewScreen::_load(QPointer<RenewScreen> self, std::shared_ptr<AccountApi> api) {
    std::optional<Tariffs> tariffs;
    if (api) {
        try {
            tariffs = co_await api->tariffs();
        } catch (...) {
            // The cabinet fallback is the answer to any failure.
        }
    }
    // The page may have been closed during the await, so no member is touched before this check.
    if (!self) {
        co_return;
    }
    self->_loading = false;
    if (tariffs && !tariffs->packs.isEmpty() && !tariffs->terms.isEmpty()) {
        self->_tariffs = tariffs;
        // The suggested choice is applied only when neither part has been chosen, so it never
        // replaces half of an existing selection.
        if (!self->_packId && !self->_months) {
            const TariffChoice choice = initialChoice(*tariffs);
            self->_packId = choice.packId;
            self->_months = choice.months;
        }
    }
    self->rebuildNow();
}

void RenewScreen::fill(QVBoxLayout* column) {
    // The chip lists are paired by index with the id and month lists, and _select walks them
    // together. All four are emptied before any early return, so that no entry from the previous
    // build remains.
    _packChips.clear();
    _termChips.clear();
    _packIds.clear();
    _termMonths.clear();
    // Tested first, so a confirmed payment shows the success view whatever the other flags say.
    if (_status.value_or(QString()) == QStringLiteral("paid")) {
        _fillSuccess(column);
        return;
    }
    if (_loading) {
        column->addSpacing(120);
        auto* spinner = new RingSpinner(Look::loadSpinner, Colors::cyan, 2.6);
        spinner->setObjectName(QStringLiteral("tariffs-spinner"));
        spinner->setFixedSize(Look::loadSpinner, Look::loadSpinner);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        return;
    }
    // Loading is over at this point, so missing tariffs mean that the request failed or brought no
    // packs or terms.
    if (!_tariffs) {
        auto* text =
            new TextView(QStringLiteral("Не удалось загрузить тарифы. Продлить можно в личном кабинете."),
                         AppText::sub(), 0, Qt::AlignHCenter);
        text->setObjectName(QStringLiteral("tariffs-failed"));
        column->addSpacing(40);
        column->addWidget(text);
        AppController* c = &_c;
        const QString cabinet =
            QStringLiteral("https://") + _c.options().build.siteHost + QStringLiteral("/cabinet/");
        auto* open = new PrimaryButton(QStringLiteral("Открыть кабинет"), QStringLiteral("laptop"),
                                       [c, cabinet] { c->addresses().open(cabinet); });
        open->setObjectName(QStringLiteral("open-cabinet"));
        column->addWidget(open);
        return;
    }
    _fillChoices(column);
}

void RenewScreen::_fillSuccess(QVBoxLayout* column) {
    column->addSpacing(60);
    auto* badge = new AppIconBadge;
    column->addWidget(badge, 0, Qt::AlignHCenter);
    auto* title = new TextView(QStringLiteral("Оплата прошла"), AppText::s(Look::successTitle, {.w = 800}), 0,
                               Qt::AlignHCenter);
    title->setObjectName(QStringLiteral("paid-title"));
    column->addWidget(title);
    column->addWidget(new TextView(QStringLiteral("Подписка продлена — VPN работает как прежде."),
                                   AppText::sub(), 0, Qt::AlignHCenter));
    column->addSpacing(12);
    AppController* c = &_c;
    auto* done =
        new PrimaryButton(QStringLiteral("Готово"), QStringLiteral("check"), [c] { c->nav().back(); });
    done->setObjectName(QStringLiteral("paid-done"));
    column->addWidget(done);
}

// Needs _tariffs to be set, which fill has checked. It also relies on renewalView giving packs and
// terms in the same order as the tariffs, since one index reads both.
void RenewScreen::_fillChoices(QVBoxLayout* column) {
    const Tariffs& tariffs = *_tariffs;
    const QPointer<RenewScreen> self(this);

    auto chipGrid = [](QVBoxLayout* into) {
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(10);
        // The empty third column takes all the spare width, which keeps the fixed-size chips
        // together on the left.
        grid->setColumnStretch(2, 1);
        into->addLayout(grid);
        return grid;
    };

    const RenewalView view = renewalView(tariffs, _packId, _months);
    column->addWidget(sectionHeading(QStringLiteral("Сколько устройств")));
    QGridLayout* packs = chipGrid(column);
    for (int i = 0; i < view.packs.size(); ++i) {
        const qint64 id = tariffs.packs[i].id;
        auto* chip =
            new TariffChip(view.packs[i].label, view.packs[i].detail, view.packs[i].selected, [self, id] {
                if (self) {
                    self->_select(id, std::nullopt);
                }
            });
        chip->setObjectName(QStringLiteral("pack-%1").arg(i));
        // Two chips to a row: index 3 lands in row 1, column 1.
        packs->addWidget(chip, i / 2, i % 2);
        _packChips.append(chip);
        _packIds.append(id);
    }

    column->addWidget(sectionHeading(QStringLiteral("На какой срок")));
    QGridLayout* terms = chipGrid(column);
    for (int i = 0; i < view.terms.size(); ++i) {
        const qint64 months = tariffs.terms[i].months;
        auto* chip =
            new TariffChip(view.terms[i].label, view.terms[i].detail, view.terms[i].selected, [self, months] {
                if (self) {
                    self->_select(std::nullopt, months);
                }
            });
        chip->setObjectName(QStringLiteral("term-%1").arg(i));
        terms->addWidget(chip, i / 2, i % 2);
        _termChips.append(chip);
        _termMonths.append(months);
    }

    const qint64 amount = view.amount;
    auto* card = new GlassCard(16, 18);
    auto* row = new QHBoxLayout;
    row->addWidget(new TextView(QStringLiteral("К оплате"), AppText::sub(), 1), 1, Qt::AlignVCenter);
    auto* priceView =
        new TextView(roublesText(amount), AppText::s(Look::priceSize, {.w = 800}), 1, Qt::AlignRight);
    priceView->setObjectName(QStringLiteral("price"));
    row->addWidget(priceView, 0, Qt::AlignVCenter);
    card->column()->addLayout(row);
    column->addWidget(card);
    // Remembered, like the pay button below, so that _select can change the amount without a
    // rebuild.
    _priceLabel = priceView;

    // Waiting only adds a note; the chips and the pay button stay, so the payment page can be
    // opened again or another choice made.
    if (_status.value_or(QString()) == QStringLiteral("waiting")) {
        auto* note = new NoteCard(QStringLiteral("Ждём подтверждения оплаты — как только пройдёт, подписка "
                                                 "продлится сама."),
                                  QStringLiteral("clock"), Colors::cyan);
        note->setObjectName(QStringLiteral("waiting-note"));
        column->addWidget(note);
    }

    if (_paying) {
        auto* spinner = new RingSpinner(Look::paySpinner, Colors::cyan, 2.4);
        spinner->setObjectName(QStringLiteral("pay-spinner"));
        spinner->setFixedSize(Look::paySpinner, Look::paySpinner);
        // Spacing of 16 above, the 24 px spinner and 16 below make up the 56 px of the button,
        // plus its shadow, so the text underneath keeps its place when the two are swapped.
        column->addSpacing((Look::payHeight - Look::paySpinner) / 2);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        column->addSpacing((Look::payHeight - Look::paySpinner) / 2 + PrimaryButton::shadowBelow);
    } else {
        auto* pay = new PrimaryButton(
            view.payLabel, QStringLiteral("zap"),
            [self] {
                if (self) {
                    self->_pay();
                }
            },
            StatePalette::calm(), Look::payHeight);
        pay->setObjectName(QStringLiteral("pay"));
        column->addWidget(pay);
        _payButton = pay;
    }
    column->addWidget(
        new TextView(QStringLiteral("Оплата картой или СБП на защищённой странице. Ключ и настройки "
                                    "не меняются."),
                     AppText::s(12, {.color = Colors::textMuted, .h = 1.4}), 0, Qt::AlignHCenter));
}

// An empty argument leaves that half of the choice as it is: tapping a 12-month chip calls this
// with no pack and 12, and the pack stays.
void RenewScreen::_select(std::optional<qint64> packId, std::optional<qint64> months) {
    if (!_tariffs) {
        return;
    }
    if (packId) {
        _packId = packId;
    }
    if (months) {
        _months = months;
    }
    // In place, so the chips animate instead of being rebuilt.
    const qint64 packShown = _tariffs->pack(_packId).id;
    const qint64 monthsShown = _tariffs->term(_months).months;
    bool packMarked = false;
    for (int i = 0; i < _packChips.size(); ++i) {
        // Marks the first match only. If the ids were 1, 2, 2 and 2 was chosen, just the middle
        // chip would light up.
        const bool on = !packMarked && _packIds[i] == packShown;
        packMarked = packMarked || on;
        if (_packChips[i]) {
            _packChips[i]->setSelected(on);
        }
    }
    bool termMarked = false;
    for (int i = 0; i < _termChips.size(); ++i) {
        const bool on = !termMarked && _termMonths[i] == monthsShown;
        termMarked = termMarked || on;
        if (_termChips[i]) {
            _termChips[i]->setSelected(on);
        }
    }
    const QString amount = roublesText(*price());
    if (auto* view = qobject_cast<TextView*>(_priceLabel.data())) {
        view->setText(amount);
    }
    // There is no pay button while a payment is being started, because the spinner stands in its
    // place.
    if (_payButton) {
        _payButton->setLabel(QStringLiteral("Оплатить ") + amount);
    }
}

void RenewScreen::_pay() {
    if (_paying || !_tariffs) {
        return;
    }
    const qint64 packId = _tariffs->pack(_packId).id;
    const qint64 months = _months.value_or(_tariffs->defaultMonths);
    // Set before the rebuild, which reads it to show the spinner, and before the launch: with a
    // null api the task runs to its end without suspending and clears the flag itself, so setting
    // it later would leave the page stuck in the paying state.
    _paying = true;
    rebuildNow();
    launch(_payTask(QPointer<RenewScreen>(this), _api, &_c, packId, months), QStringLiteral("renew"));
}

// Opening the address and showing an error go through the controller and happen even if the page
// has been closed meanwhile, so the controller must outlive the task. Only the page's own state
// depends on self.
QCoro::Task<void> RenewScreen::_payTask(QPointer<RenewScreen> self, std::shared_ptr<AccountApi> api,
                                        AppController* controller, qint64 packId, qint64 months) {
    std::optional<QString> failure;
    try {
        if (!api) {
            // Thrown so that a missing api takes the same path as a failed request: a toast, then
            // the button again.
            throw std::runtime_error("оплата недоступна");
        }
        const QString url = co_await api->renew(packId, months);
        controller->addresses().open(url);
        if (self) {
            self->_status = QStringLiteral("waiting");
            // A repeated payment moves the start of the polling window and restarts the interval,
            // so it gets the full checking time again.
            self->_openedAt = controller->now();
            self->_poll.stop();
            self->_poll.start();
        }
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("неизвестная ошибка");
    }
    if (failure) {
        static const QString prefix = QStringLiteral("HttpException: ");
        // Drops the technical prefix from the toast: "HttpException: timeout" is shown as
        // "timeout".
        if (failure->startsWith(prefix)) {
            failure->remove(0, prefix.size());
        }
        controller->notices().setToast(*failure);
    }
    // Runs after success and failure alike; without it the spinner would stay and _pay would
    // refuse every further attempt.
    if (self) {
        self->_paying = false;
        self->rebuildNow();
    }
}

void RenewScreen::checkNow() {
    // Limits polling to pollFor, counted in whole seconds from the opening of the payment page:
    // with 600, a tick at 600 still checks and one at 601 stops the timer. The status is left
    // alone, so the waiting note remains. Without a recorded opening time there is no limit.
    if (_openedAt.isValid() && _openedAt.secsTo(_c.now()) > _t.pollFor.count()) {
        _poll.stop();
        return;
    }
    // One request at a time: a tick that arrives during a slow check is skipped, not queued.
    if (_checking) {
        return;
    }
    _checking = true;
    launch(_checkTask(QPointer<RenewScreen>(this), _api, &_c), QStringLiteral("payment"));
}

QCoro::Task<void> RenewScreen::_checkTask(QPointer<RenewScreen> self, std::shared_ptr<AccountApi> api,
                                          AppController* controller) {
    std::optional<QString> status;
    try {
        if (api) {
            status = co_await api->lastPaymentStatus();
        }
    } catch (...) {
        // A failed check waits for the next tick.
    }
    if (!self) {
        co_return;
    }
    // Cleared before the status is looked at, so a failed or unpaid check does not block the next
    // tick.
    self->_checking = false;
    if (status.value_or(QString()) != QStringLiteral("paid")) {
        co_return;
    }
    // Polling stops and the success view appears before the slower refresh begins. After that only
    // the controller is used, so the page can be closed while the refresh is still running.
    self->_poll.stop();
    self->_status = QStringLiteral("paid");
    self->rebuildNow();
    co_await controller->connection().refresh();
}

} // namespace torrelin
