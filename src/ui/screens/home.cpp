/*
 * Turns the connection state into the home screen: its texts, its power button and the pieces
 * around it. On a change signal from the controller, _sync starts the colour and level animations,
 * derives the texts and calls _rebuild, which replaces the body, the bottom group and the extra
 * tiles and ends in _layout. The animations write into shared levels, which feed the button's
 * look, and the palette also colours the painted horizon. Between rebuilds the clock line reads
 * the controller by itself. Positions are computed by hand from HeroGeometry, so a resize runs
 * _layout again without rebuilding the pieces.
 */
#include "ui/screens/home.h"

#include "core/base/async.h"
#include "ui/format.h"
#include "ui/views/home.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/cards.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/overlaydialog.h"
#include "ui/widgets/painters.h"
#include "ui/widgets/textbox.h"
#include "ui/widgets/textpaint.h"
#include "ui/widgets/updateprompt.h"

#include <QCoroSignal>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace torrelin {

// --- texts ---

QString stateBot(const ConnState& state, const QString& botSetting) {
    // Trims the text and drops one leading @, since callers put their own @ or link prefix before
    // the result: " @name " becomes "name".
    const auto handle = [](const QString& text) {
        QString bot = text.trimmed();
        if (bot.startsWith(u'@')) {
            bot.remove(0, 1);
        }
        return bot;
    };
    // A handle from the server goes into a link and a sentence: only a plain one is taken.
    if (state.phase == VpnPhase::keyReset && state.errorText) {
        if (QString bot = handle(*state.errorText); isPlainHandle(bot)) {
            return bot;
        }
    }
    // Reached also when a key reset carried a text that is not a plain handle, so a bad value from
    // one source does not hide a usable one from the next. The build setting is the last resort.
    if (state.info && state.info->bot) {
        if (QString bot = handle(*state.info->bot); isPlainHandle(bot)) {
            return bot;
        }
    }
    return handle(botSetting);
}

// Maps a phase to the chip, hint, two headline lines and body text. An absent hint leaves the
// right of the status row empty, and an absent body means that _rebuild adds no text box. Phases
// that return nothing inside the switch share the ready text after it.
HomeCopy homeCopy(const ConnState& state, const QString& botSetting) {
    switch (state.phase) {
    case VpnPhase::connecting:
        return {QStringLiteral("Подключаемся"), QStringLiteral("Нажмите, чтобы отменить"),
                QStringLiteral("Ищем"), QStringLiteral("лучший маршрут"), std::nullopt};
    case VpnPhase::protected_:
        return {QStringLiteral("Защищено"), QStringLiteral("Нажмите, чтобы отключить"),
                QStringLiteral("Соединение"), QStringLiteral("защищено"), std::nullopt};
    case VpnPhase::bypass:
        return {QStringLiteral("Сложная сеть"), QStringLiteral("Нажмите, чтобы отключить"),
                QStringLiteral("Связь ограничена —"), QStringLiteral("режим «Сложная сеть»"),
                QStringLiteral("Переключились сами, ничего делать не нужно. Когда связь станет обычной — "
                               "вернём на Европу.")};
    case VpnPhase::error: {
        const ErrorCopy e = errorCopy(state.errorKind);
        // The default lines for this kind of error are passed along with the optional title, so
        // the headline has a fallback. A detail text made of spaces alone trims to empty and gives
        // way to the default body.
        const auto [line1, line2] = splitTitle(state.errorTitle, e.line1, e.line2);
        const QString text = state.errorText.value_or(QString()).trimmed();
        return {e.title, e.hint, line1, line2, text.isEmpty() ? e.body : text};
    }
    case VpnPhase::expired:
        return {QStringLiteral("Подписка"), std::nullopt, QStringLiteral("Подписка"),
                QStringLiteral("закончилась"),
                QStringLiteral("Продлите — и VPN включится сразу, без новых ключей и настроек.")};
    case VpnPhase::deleted:
        return {QStringLiteral("Устройство"), std::nullopt, QStringLiteral("Устройство"),
                QStringLiteral("удалено"),
                QStringLiteral("Его удалили из подписки в личном кабинете. Вернуть можно там же, в разделе "
                               "«Устройства».")};
    case VpnPhase::keyReset:
        return {QStringLiteral("Ключ сменён"), std::nullopt, QStringLiteral("Ключ"), QStringLiteral("сменён"),
                QStringLiteral("Старая ссылка больше не работает. Возьмите новую в боте @") +
                    stateBot(state, botSetting) +
                    QStringLiteral(" и вставьте её — остальное настроится само.")};
    case VpnPhase::trialUsed: {
        QString account = state.errorText.value_or(QString()).trimmed();
        // The hint from the subscription info is used only when there is no error text at all; an
        // error text that is present but blank leaves the account out of the sentence.
        if (!state.errorText && state.info && state.info->hint) {
            account = state.info->hint->trimmed();
        }
        QString body = QStringLiteral("На этом устройстве пробный период уже был");
        if (!account.isEmpty()) {
            body += QStringLiteral(" — аккаунт ") + account;
        }
        body += QStringLiteral(". Войдите в него или оформите подписку.");
        return {QStringLiteral("Пробный период"), std::nullopt, QStringLiteral("Пробный уже"),
                QStringLiteral("был здесь"), body};
    }
    case VpnPhase::deviceLimit:
        return {QStringLiteral("Устройства"), std::nullopt, QStringLiteral("Лимит"),
                QStringLiteral("устройств"),
                QStringLiteral("В подписке заняты все места. Удалите лишнее устройство в личном кабинете или "
                               "докупите ещё одно.")};
    case VpnPhase::freeOver: {
        QString when = QStringLiteral("Обновятся в начале следующего месяца");
        // With a known expiry date the sentence names that day instead of the general start of
        // next month.
        if (state.info && state.info->expire) {
            when = QStringLiteral("Обновятся ") + ddmm(*state.info->expire);
        }
        return {QStringLiteral("Бесплатный тариф"), std::nullopt, QStringLiteral("Бесплатные ГБ"),
                QStringLiteral("закончились"), when + QStringLiteral(". Без ограничений — с подпиской.")};
    }
    // These two phases leave the switch and take the common text below. There is no default label,
    // so a compiler that checks enum switches can point out a newly added phase.
    case VpnPhase::ready:
    case VpnPhase::noAccount:
        break;
    }
    return {QStringLiteral("Готов к подключению"), QStringLiteral("Нажмите на кнопку"),
            QStringLiteral("Один тап —"), QStringLiteral("и ты в сети"),
            QStringLiteral("Маршрут подберём сами: Европа, а если связь ограничена — режим «Сложная сеть».")};
}

// Picks an icon by looking for known words in the lowercased network name. The order of the checks
// matters: "wlan0" also contains "lan" and would count as a cable if Wi-Fi were not tested first,
// and "Wi-Fi 5G" must return before the mobile pattern sees "5g". An empty or unknown name gets
// the globe.
QString networkIcon(const QString& name) {
    const QString n = name.toLower();
    if (n.contains(QStringLiteral("wi-fi")) || n.contains(QStringLiteral("wifi")) ||
        n.contains(QStringLiteral("wlan"))) {
        return QStringLiteral("wifi");
    }
    if (n.contains(QStringLiteral("ethernet")) || n.contains(QStringLiteral("кабель")) ||
        n.contains(QStringLiteral("lan"))) {
        return QStringLiteral("monitor");
    }
    // Static, so the pattern is built once and reused on later calls.
    static const QRegularExpression cell(QStringLiteral("[345]g|lte|модем|мтс|билайн|мегафон|теле2|yota"));
    if (cell.match(n).hasMatch()) {
        return QStringLiteral("cell");
    }
    return QStringLiteral("globe");
}

// Cuts the known mode prefixes out of the route name, because the neighbouring tile already shows
// the mode, and raises the first letter: "Сложная сеть · канал 2" becomes "Канал 2". A missing
// route, or one with nothing left after the cut, falls back to the mode's name.
QString channelText(const std::optional<QString>& route) {
    QString text = route.value_or(QString());
    for (const QString& prefix : {QStringLiteral("Сложная сеть · "), QStringLiteral("Запасной маршрут · ")}) {
        const qsizetype at = text.indexOf(prefix);
        if (at >= 0) {
            text.remove(at, prefix.size());
        }
    }
    text = text.trimmed();
    if (text.isEmpty()) {
        return QStringLiteral("Сложная сеть");
    }
    return text.left(1).toUpper() + text.mid(1);
}

QString elapsedText(const std::optional<QDateTime>& since, const QDateTime& now) {
    qint64 seconds = since ? since->secsTo(now) : 0;
    // A start time later than now, for example after the system clock was set back, would give a
    // negative count; it is shown as zero, as is a missing start.
    seconds = std::max<qint64>(0, seconds);
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    // 3725 seconds give 01:02:05. Hours are not wrapped into days, and two digits are a minimum
    // width, so 360000 seconds read 100:00:00.
    return two(seconds / 3600) + u':' + two(seconds / 60 % 60) + u':' + two(seconds % 60);
}

// Chooses the text, colour and icon of the speed line. A running measurement wins over an older
// result and is the one case that cannot be pressed; SpeedButton takes that flag as the sign to
// show a spinner.
SpeedLine speedLine(const ConnState& state, const QDateTime& now) {
    if (state.speedBusy) {
        return {QStringLiteral("Замеряем скорость…"), Colors::textSecondary, {}, false};
    }
    const QString retry = QStringLiteral("retry");
    if (!state.downMbps) {
        return {QStringLiteral("Замерить скорость"), Colors::textSecondary, retry, true};
    }
    const double mbps = *state.downMbps;
    QString tail = QStringLiteral(" · ") + formatMbps(mbps) + QStringLiteral(" Мбит/с");
    if (state.speedAt) {
        tail += QStringLiteral(" · ") + speedAgo(*state.speedAt, now);
    }
    // The bounds are uneven on purpose of the comparison signs: 20.1 is excellent, 20 and 10 are
    // both good, and 9.9 is low.
    if (mbps > 20) {
        return {QStringLiteral("Отличная скорость") + tail, Colors::green, retry, true};
    }
    if (mbps >= 10) {
        return {QStringLiteral("Хорошая скорость") + tail, Colors::cyan, retry, true};
    }
    return {QStringLiteral("Низкая скорость") + tail, Colors::amber, retry, true};
}

namespace {

// --- body pieces ---

// The chip and, right-aligned on the same line, the action hint in capitals.
class StatusRow : public QWidget {
public:
    StatusRow(const HomeCopy& copy, const StatePalette& palette, QWidget* parent)
        : QWidget(parent), _hint(copy.hintText.value_or(QString()).toUpper()), _palette(palette) {
        // The chip is placed without a layout, so it has to be sized by hand, and the row then
        // takes its height from it.
        _chip = new StatusChip(copy.chipText, palette, this);
        _chip->setObjectName(QStringLiteral("home-chip"));
        _chip->resize(_chip->sizeHint());
        setFixedHeight(_chip->height());
        setObjectName(QStringLiteral("home-status"));
        // The hint is painted rather than held in a label, so assistive tools can learn it only
        // from this description.
        setAccessibleDescription(copy.hintText.value_or(QString()));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (_hint.isEmpty()) {
            return;
        }
        QPainter p(this);
        p.setOpacity(0.85);
        // The hint may use the space from 10 pixels after the chip to the right edge, which keeps
        // it from running under the chip.
        const double x = _chip->width() + 10;
        paintLine(p, QRectF(x, 0, width() - x, height()), AppText::m(_palette.soft, 11), _hint,
                  Qt::AlignRight | Qt::AlignVCenter);
    }

private:
    QString _hint;
    StatePalette _palette;
    StatusChip* _chip;
};

// The connect checklist: a mark, the title and the detail of each step.
class StepsView : public QWidget {
public:
    StepsView(const QList<ConnectStep>& steps, const StatePalette& palette, QWidget* parent)
        : QWidget(parent), _steps(steps) {
        setObjectName(QStringLiteral("home-steps"));
        const int n = int(_steps.size());
        // n marks have n - 1 gaps between them. Zero steps need their own case, as the formula
        // would then subtract a gap and give a negative height.
        setFixedHeight(n == 0 ? 0 : n * Pieces::stepMark + (n - 1) * Pieces::stepRowGap);
        for (int i = 0; i < n; ++i) {
            if (_steps[i].state == StepState::running) {
                auto* spinner = new RingSpinner(Pieces::stepMark, palette.accent, 2.2, this);
                // The spinner is a child widget, while the other marks are painted; both take
                // their position from _rowTop, so they stay in line.
                spinner->setGeometry(0, _rowTop(i), Pieces::stepMark, Pieces::stepMark);
            }
        }
        QStringList names;
        for (const ConnectStep& s : _steps) {
            names << s.title;
        }
        setAccessibleName(names.join(u'\n'));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < _steps.size(); ++i) {
            const ConnectStep& step = _steps[i];
            const QRectF mark(0, _rowTop(i), Pieces::stepMark, Pieces::stepMark);
            _paintMark(p, mark, step.state);
            const QString detail = step.detail.value_or(QString());
            const TextStyle detailStyle =
                AppText::m(step.state == StepState::failed ? Colors::red : Colors::textSecondary,
                           Pieces::stepDetailSize);
            // The detail takes its natural width plus a pixel of slack, but at most 40% of the
            // row, so a long one cannot push the title out. In a row 300 wide the detail stops at
            // 120, and the title then gives up 130 with the gap.
            const double detailW =
                detail.isEmpty() ? 0 : std::min(lineWidth(detailStyle, detail) + 1, width() * 0.4);
            const double x = Pieces::stepMark + 10;
            const QRectF row(x, mark.top(), width() - x, Pieces::stepMark);
            const QColor title = step.state == StepState::waiting ? Colors::textMuted : Colors::textPale;
            paintLine(p, row.adjusted(0, 0, -(detailW > 0 ? detailW + 10 : 0), 0),
                      AppText::s(Pieces::stepTitleSize, {.color = title}), step.title);
            if (detailW > 0) {
                paintLine(p, row, detailStyle, detail, Qt::AlignRight | Qt::AlignVCenter);
            }
        }
    }

private:
    int _rowTop(int i) const { return i * (Pieces::stepMark + Pieces::stepRowGap); }

    static void _paintMark(QPainter& p, const QRectF& box, StepState state) {
        const QRectF circle = box.adjusted(0.5, 0.5, -0.5, -0.5);
        switch (state) {
        case StepState::ok:
        case StepState::failed: {
            const QColor c = state == StepState::ok ? Colors::green : Colors::red;
            p.setPen(QPen(Colors::withAlpha(c, 0.40), 1));
            p.setBrush(Colors::withAlpha(c, 0.15));
            p.drawEllipse(circle);
            paintIcon(p, state == StepState::ok ? QStringLiteral("check") : QStringLiteral("x"),
                      box.adjusted(5, 5, -5, -5), c, 2.2);
            break;
        }
        case StepState::waiting:
            paintDashedCircle(p, box);
            break;
        case StepState::running:
            break; // the spinner child turns there
        }
    }

    QList<ConnectStep> _steps;
};

// The speed line: a pressable text with its icon after it, or a small spinner while measuring.
class SpeedButton : public Tappable {
public:
    SpeedButton(const SpeedLine& line, Action action, QWidget* parent) : Tappable(parent), _line(line) {
        setObjectName(QStringLiteral("home-speed"));
        setFixedHeight(22);
        setPressScale(0.98);
        // The tappable flag decides both sides: a pressable line gets the action and no spinner,
        // the other one gets a spinner and no action.
        if (line.tappable) {
            setTapAction(std::move(action));
            setAccessibleName(QStringLiteral("Замерить скорость ещё раз"));
        } else {
            setAccessibleName(line.text);
            _spinner = new RingSpinner(12, line.color, 1.6, this);
        }
    }
    QString text() const { return _line.text; }

protected:
    void paintContent(QPainter& p) override {
        const TextStyle style = AppText::s(13, {.color = _line.color, .w = 600});
        // The 20 pixels held back cover the gap of 6, the icon of 12 and 2 to spare, so a long
        // text cannot push the icon out of the widget.
        const double textW = std::min(lineWidth(style, _line.text) + 1, width() - 20.0);
        const QRectF icon(textW + 6, (height() - 12) / 2.0, 12, 12);
        if (_spinner) {
            // The spinner's place depends on the measured text and the current width, so it is
            // moved while painting instead of once in the constructor.
            _spinner->move(icon.topLeft().toPoint());
        }
        paintLine(p, QRectF(0, 0, textW, height()), style, _line.text);
        // The line never changes, so its icon is drawn once; the press draws live.
        if (!_spinner && !_line.icon.isEmpty()) {
            _background.paint(p, icon.adjusted(-1, -1, 1, 1), {}, currentScale() == 1.0,
                              [&](QPainter& p) { paintIcon(p, _line.icon, icon, _line.color, 2.0); });
        }
    }

private:
    SpeedLine _line;
    RingSpinner* _spinner = nullptr;
    BackgroundCache _background;
};

// The time since connecting and the live speed, redrawn every second while shown.
class ClockLine : public QWidget {
public:
    ClockLine(AppController& c, std::function<QDateTime()> now, std::chrono::milliseconds tick,
              const StatePalette& palette, QWidget* parent)
        : QWidget(parent), _c(c), _now(std::move(now)), _palette(palette) {
        setObjectName(QStringLiteral("home-clock"));
        setFixedHeight(22);
        _timer.setInterval(tick);
        // A tick merely asks for a repaint. The text is worked out from the start time on each
        // paint, so late or skipped ticks do not make the clock drift.
        connect(&_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    }
    QString text() const {
        QString t = elapsedText(_c.status().state().since, _now());
        if (const auto speed = _c.status().liveSpeed()) {
            t += QStringLiteral(" · ") + liveSpeedText(*speed);
        }
        return t;
    }

protected:
    // The timer runs only between show and hide, so a hidden tab causes no periodic work.
    void showEvent(QShowEvent*) override { _timer.start(); }
    void hideEvent(QHideEvent*) override { _timer.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QString t = text();
        // The time and the live speed grow and shrink, so the font is fitted to the width anew on
        // each paint.
        const TextStyle style = shrinkToFit(AppText::m(_palette.soft, 14), t, width());
        paintLine(p, QRectF(rect()), style, t);
    }

private:
    AppController& _c;
    std::function<QDateTime()> _now;
    StatePalette _palette;
    QTimer _timer;
};

// A note with a small close button; a press elsewhere opens the whole text.
class AnnounceCard : public Tappable {
public:
    AnnounceCard(const QString& text, int maxLines, Action open, Action dismiss, QWidget* parent)
        : Tappable(parent), _text(text), _maxLines(maxLines) {
        setObjectName(QStringLiteral("home-announce"));
        setPressScale(0.99);
        setTapAction(std::move(open));
        setAccessibleName(text);
        _close =
            new SquareIconButton(QStringLiteral("x"), std::move(dismiss), 24, {}, Colors::noticeText, this);
        _close->setObjectName(QStringLiteral("home-announce-close"));
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    int heightForWidth(int width) const override {
        // The text block counts as at least 16 high, the size of the icon, and 12 pixels are added
        // above and below it.
        return int(std::ceil(std::max(16.0, _block(width).height()) + 24));
    }
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override { return {380, heightForWidth(380)}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // The close button keeps 8 pixels from the top and right edges: in a card 380 wide, a
        // button 24 wide sits at x = 348.
        _close->move(width() - 8 - _close->width(), 8);
        Tappable::resizeEvent(event);
    }
    void paintContent(QPainter& p) override {
        const TextStyle style = NoteCard::textStyle(Colors::noticeText);
        // Card and icon are drawn once per size; the press draws live, and the text always.
        _background.paint(p, QRectF(rect()), {}, currentScale() == 1.0, [&](QPainter& p) {
            const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            p.setPen(QPen(Colors::withAlpha(Colors::cyan, 0.25), 1));
            p.setBrush(Colors::withAlpha(Colors::cyan, 0.07));
            p.drawRoundedRect(r, 15, 15);
            paintIcon(p, QStringLiteral("info"), QRectF(12, 12 + (style.lineStep() - 16) / 2, 16, 16),
                      Colors::cyan, 2.0);
        });
        _block(width()).paint(p, QPointF(38, 12));
    }

private:
    TextBlock _block(int width) const {
        // On the left, 38 is the margin of 12, the icon of 16 and a gap of 10. On the right, 40 is
        // the button's 24 with 8 on either side. A card 380 wide leaves 302 for the text, and
        // measuring and painting share this block so that they agree on the wrapping.
        return {_text, NoteCard::textStyle(Colors::noticeText), double(width - 38 - 40), _maxLines};
    }
    QString _text;
    int _maxLines;
    SquareIconButton* _close;
    BackgroundCache _background;
};

// Takes its arguments by value because the coroutine outlives the call: a reference could point to
// a destroyed string once the wait begins. If the window is already gone, nothing is shown.
QCoro::Task<void> showAnnouncement(QPointer<QWidget> over, QString text) {
    if (!over) {
        co_return;
    }
    QPointer<OverlayDialog> dialog =
        new OverlayDialog(QStringLiteral("Объявление"), text, {{QStringLiteral("Понятно"), false}}, over);
    dialog->setObjectName(QStringLiteral("announce-dialog"));
    dialog->show();
    dialog->raise();
    dialog->setFocus();
    co_await qCoro(dialog.data(), &OverlayDialog::finished);
    // The dialog may have been destroyed during the wait, which the guarded pointer shows as null.
    // It is deleted through the event loop because this code can be running inside the dialog's
    // own signal.
    if (dialog) {
        dialog->deleteLater();
    }
}

InfoTile* tile(const QString& label, const QString& value, QWidget* leading = nullptr) {
    auto* t = new InfoTile(label, value, leading);
    t->setObjectName(QStringLiteral("home-tile"));
    t->setAccessibleName(label + QStringLiteral(": ") + value);
    return t;
}

AppIcon* networkMark(const std::optional<QString>& network) {
    return new AppIcon(networkIcon(network.value_or(QString())), 18, Colors::green);
}

// "Подписка"/"Бесплатно" and its value, as the tiles show it.
std::pair<QString, QString> subscriptionTile(const std::optional<SubInfo>& info, const QDateTime& now) {
    if (!info) {
        return {QStringLiteral("Подписка"), QStringLiteral("—")};
    }
    if (info->isFree() && info->total >= 1) {
        return {QStringLiteral("Бесплатно"), QStringLiteral("осталось ") + formatBytes(info->leftBytes())};
    }
    const QString label = info->isFree() ? QStringLiteral("Бесплатно") : QStringLiteral("Подписка");
    if (!info->expire) {
        return {label, QStringLiteral("без срока")};
    }
    return {label, pluralDays(info->daysLeft(now))};
}

// Puts the widgets side by side at equal stretch. The layout makes them children of the returned
// widget, which itself has no parent: the caller must put it in a layout or set a parent, or it
// would be neither owned nor placed.
QWidget* row(const QList<QWidget*>& items, int gap) {
    auto* w = new QWidget;
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(gap);
    for (QWidget* item : items) {
        layout->addWidget(item, 1);
    }
    return w;
}

} // namespace

// --- power button ---

PowerOrb::PowerOrb(QWidget* parent) : Tappable(parent) {
    setObjectName(QStringLiteral("home-orb"));
    setPressScale(Pieces::orbPressScale);
}

void PowerOrb::setLook(const OrbPainter& look) {
    // Several animations push looks here, often in the same frame; an unchanged one causes no
    // repaint.
    if (_look == look) {
        return;
    }
    _look = look;
    update();
}

// The pressable square is defined in the painter's own units and scaled with the widget. It stays
// centred, so a button drawn at half size also has a pressable square of half the side.
QRect PowerOrb::tapRect() const {
    const double side = Pieces::orbTapSquare * width() / OrbPainter::box;
    return QRectF((width() - side) / 2, (height() - side) / 2, side, side).toRect();
}

QPainterPath PowerOrb::focusShape() const {
    QPainterPath path;
    path.addEllipse(QRectF(tapRect()).adjusted(-4, -4, 4, 4));
    return path;
}

void PowerOrb::paintContent(QPainter& p) {
    // Hover is added to a copy, so the stored look stays comparable with what setLook receives
    // next.
    OrbPainter look = _look;
    look.hover = isHovered();
    look.paint(p, QRectF(rect()));
}

void PowerOrb::mousePressEvent(QMouseEvent* event) {
    // The widget also covers the area around the tap square. A press there is ignored, so Qt
    // offers it to the parent and the button does not begin a press.
    if (!tapRect().contains(event->position().toPoint())) {
        event->ignore();
        return;
    }
    Tappable::mousePressEvent(event);
}

// --- screen ---

HomeScreen::HomeScreen(AppController& controller, Options options, QWidget* parent)
    : QWidget(parent), _c(controller), _o(std::move(options)) {
    setObjectName(QStringLiteral("tab-home"));
    _orb = new PowerOrb(this);
    AppController* c = &_c;
    // The action captures the controller and not the screen, so the launched work does not depend
    // on the screen staying alive.
    _orb->setTapAction([c] { launch(c->connection().toggle(), QStringLiteral("toggle")); });

    _paletteAnim.setEasingCurve(Curves::easeOut());
    _onAnim.setEasingCurve(Curves::easeOutCubic());
    _alertAnim.setEasingCurve(QEasingCurve::Linear);
    _spinAnim.setStartValue(0.0);
    _spinAnim.setEndValue(1.0);
    // Minus one repeats without end; _syncSpin stops the turn when the phase is no longer
    // connecting.
    _spinAnim.setLoopCount(-1);
    _spinAnim.setDuration(int(_o.timing.spinTurn.count()));
    connect(&_paletteAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _paletteT = v.toDouble();
        _orb->setLook({shownPalette(), _on, _alert, spinning() ? std::optional(_spin) : std::nullopt});
        // The palette also colours the horizon, which the screen paints itself, so this handler
        // repaints the screen too. The other levels touch the button alone.
        update();
    });
    connect(&_onAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _on = v.toDouble();
        _orb->setLook({shownPalette(), _on, _alert, spinning() ? std::optional(_spin) : std::nullopt});
    });
    connect(&_alertAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _alert = v.toDouble();
        _orb->setLook({shownPalette(), _on, _alert, spinning() ? std::optional(_spin) : std::nullopt});
    });
    connect(&_spinAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _spin = v.toDouble();
        _orb->setLook({shownPalette(), _on, _alert, std::optional(_spin)});
    });
    connect(&_c, &AppController::changed, this, &HomeScreen::_sync);
    _geometry = HeroGeometry::homeFor(height());
    _sync();
}

HomeScreen::~HomeScreen() = default;

QDateTime HomeScreen::_now() const {
    return _o.now ? _o.now() : QDateTime::currentDateTime();
}

StatePalette HomeScreen::shownPalette() const {
    // During a transition this is the blend visible right now, which lets _sync use it as the
    // start of the next one.
    return StatePalette::lerp(_from, _to, _paletteT);
}

double HomeScreen::onLevel() const {
    return _on;
}

double HomeScreen::alertLevel() const {
    return _alert;
}

bool HomeScreen::spinning() const {
    return _spinAnim.state() == QAbstractAnimation::Running;
}

namespace {
// Runs `anim` from `from` to `to`; without a duration the value is set at once.
void animateLevel(QVariantAnimation& anim, double& value, double to, std::chrono::milliseconds duration) {
    // An idle animation already at its goal needs nothing. A running one is not skipped even if
    // its value happens to match, because it may be on its way to a different goal.
    if (std::abs(value - to) < 1e-9 && anim.state() != QAbstractAnimation::Running) {
        return;
    }
    anim.stop();
    if (duration.count() <= 0) {
        // This path changes the value without going through the animation's handlers, so the
        // caller has to push the look itself, as _sync does after its calls.
        value = to;
        return;
    }
    anim.setDuration(int(duration.count()));
    // Starting from the current value avoids a jump on reversal: a level that had reached 0.4 on
    // its way to 1 goes back from 0.4 to 0.
    anim.setStartValue(value);
    anim.setEndValue(to);
    anim.start();
}
} // namespace

// Brings the whole screen in line with the current state. The order matters: the spin is settled
// before the look is built from it, the texts are ready before _rebuild uses them, and _phase is
// stored after the timing was chosen, because its being empty marks the first call.
void HomeScreen::_sync() {
    const ConnState& state = _c.status().state();
    const StatePalette target = StatePalette::of(state.phase);
    // The screen opens in its state; only later changes move.
    const HomeTiming timing = _phase ? _o.timing : HomeTiming::still();
    if (!(target == _to)) {
        // The visible blend has to be taken before _to and _paletteT change, or the transition
        // would start from the wrong colour.
        _from = shownPalette();
        _to = target;
        _paletteT = 0;
        animateLevel(_paletteAnim, _paletteT, 1.0, timing.palette);
    }
    animateLevel(_onAnim, _on, isConnected(state.phase) ? 1.0 : 0.0, timing.onLevel);
    const bool alert = state.phase == VpnPhase::error || isAccountStop(state.phase);
    animateLevel(_alertAnim, _alert, alert ? 1.0 : 0.0, timing.alertLevel);
    _syncSpin();
    _copy = homeCopy(state, _c.options().build.botHandle);
    _orb->setAccessibleName(_copy.hintText.value_or(_copy.chipText));
    _orb->setLook({shownPalette(), _on, _alert, spinning() ? std::optional(_spin) : std::nullopt});
    _phase = state.phase;
    _rebuild();
    update();
}

void HomeScreen::_syncSpin() {
    const bool want = _c.status().state().phase == VpnPhase::connecting;
    // The turn starts from zero only on entering the connecting phase; later changes within it
    // leave the running turn alone.
    if (want && !spinning()) {
        _spin = 0;
        _spinAnim.start();
    } else if (!want && spinning()) {
        _spinAnim.stop();
    }
}

namespace {

// The cards the view lists, in its order.
QList<QWidget*> makeCards(const HomeView& view, const ConnState& state, AppController& controller,
                          const std::optional<QString>& announce, QWidget* screen) {
    AppController* c = &controller;
    const QPointer<QWidget> self(screen);
    QList<QWidget*> cards;
    for (const HomeCard kind : view.cards) {
        switch (kind) {
        case HomeCard::update:
            cards << new UpdateBanner(controller, *state.update);
            break;
        case HomeCard::notice: {
            auto* card = new NoteCard(view.notice, QStringLiteral("info"), Colors::cyan, Colors::noticeText,
                                      nullptr, 2);
            card->setObjectName(QStringLiteral("home-notice"));
            cards << card;
            break;
        }
        case HomeCard::announce: {
            const QString& text = *announce;
            cards << new AnnounceCard(
                text, view.announceLines,
                [self, text] { launch(showAnnouncement(self ? self->window() : nullptr, text), {}); },
                [c] { c->notices().dismissAnnounce(); }, nullptr);
            break;
        }
        }
    }
    return cards;
}

// The bottom block the view asks for: tiles, or the state's buttons wired to their actions.
QWidget* makeBlock(const HomeView& view, const ConnState& state, AppController& controller,
                   const StatePalette& palette, const QDateTime& now) {
    AppController* c = &controller;
    const VpnPhase phase = state.phase;
    QWidget* block = nullptr;
    const auto openUrl = [c](const QString& url) { c->addresses().open(url); };
    const QString site = QStringLiteral("https://") + controller.options().build.siteHost;
    const auto act =
        [c, openUrl, site, captive = controller.options().build.captiveTriggerUrl,
         bot = stateBot(state, controller.options().build.botHandle)](HomeAction action) -> Tappable::Action {
        switch (action) {
        case HomeAction::openLoginPage:
            return [openUrl, captive] { openUrl(captive); };
        case HomeAction::checkConnection:
            return [c] { c->nav().openPage(AppPage::diag); };
        case HomeAction::reinstall:
            return [openUrl, site] { openUrl(site + QStringLiteral("/app")); };
        case HomeAction::copyReport:
            return [c] {
                // Without a desktop object the press does nothing.
                if (Desktop* d = c->desktop()) {
                    d->copyText(c->reports().text());
                }
            };
        case HomeAction::retry:
            // Calls connect and not toggle, so the button asks for a connection whatever the state
            // has become by the time it is pressed.
            return [c] { launch(c->connection().connect(), QStringLiteral("connect")); };
        case HomeAction::renew:
            return [c] { c->addresses().openRenew(); };
        case HomeAction::openCabinet:
            return [openUrl, site] { openUrl(site + QStringLiteral("/cabinet/")); };
        // Both choices end the current session; what differs is the label the view gives them.
        case HomeAction::pasteNewLink:
        case HomeAction::otherAccount:
            return [c] { launch(c->account().logout(), QStringLiteral("logout")); };
        case HomeAction::openBot:
            return [openUrl, bot] { openUrl(QStringLiteral("https://t.me/") + bot); };
        }
        return {};
    };
    switch (view.block) {
    case HomeBlock::none:
        break;
    case HomeBlock::subscriptionTiles: {
        const auto [label, value] = subscriptionTile(state.info, now);
        block = row({tile(label, value), tile(QStringLiteral("Сеть"), state.network.value_or(QString()),
                                              networkMark(state.network))},
                    Pieces::tileGap);
        break;
    }
    case HomeBlock::routeTiles:
        // A protected connection shows the route with a flag if its country is known. In other
        // phases the route name goes through channelText, which strips the mode prefix.
        if (phase == VpnPhase::protected_) {
            QWidget* flag = state.countryCode ? new FlagCircle(state.countryCode, Pieces::flagSize) : nullptr;
            block =
                row({tile(QStringLiteral("Маршрут"), state.route.value_or(QStringLiteral("Европа")), flag),
                     tile(QStringLiteral("Режим"), view.modeTile)},
                    Pieces::tileGap);
        } else {
            block = row({tile(QStringLiteral("Маршрут"), channelText(state.route)),
                         tile(QStringLiteral("Режим"), view.modeTile)},
                        Pieces::tileGap);
        }
        break;
    case HomeBlock::buttons: {
        block = new QWidget;
        auto* layout = new QVBoxLayout(block);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        for (const HomeButton& b : view.buttons) {
            Tappable* button = nullptr;
            if (b.primary) {
                button = new PrimaryButton(b.label, b.icon, act(b.action), palette, 52, 15.5);
                button->setObjectName(QStringLiteral("home-primary"));
            } else {
                button = new GhostButton(b.label, b.icon, act(b.action), 46, false, 14.5, Colors::textPale);
                button->setObjectName(QStringLiteral("home-ghost"));
            }
            layout->addWidget(button);
        }
        break;
    }
    }
    return block;
}

} // namespace

void HomeScreen::_rebuild() {
    // The old pieces may be the very button whose press led here: they go after this event.
    for (QPointer<QWidget>* piece : {&_body, &_bottom, &_extra}) {
        // The old pieces are hidden at once, because deletion waits for the event loop and they
        // would otherwise show beneath the new ones. The pointer is cleared too, as _layout reads
        // null as "this piece is absent".
        if (*piece) {
            (*piece)->hide();
            (*piece)->deleteLater();
        }
        *piece = nullptr;
    }
    const ConnState& state = _c.status().state();
    const VpnPhase phase = state.phase;
    const StatePalette palette = StatePalette::of(phase);
    AppController* c = &_c;
    const QDateTime now = _now();

    const std::optional<QString> announce = _c.notices().announce();
    const HomeView view = homeView(state, announce.has_value(), _c.edits().current().country.has_value());
    const bool compact = view.compact;
    const QList<QWidget*> cards = makeCards(view, state, _c, announce, this);

    // Body: status row, headline, then the clock, the checklist or the text.
    _body = new QWidget(this);
    _body->setObjectName(QStringLiteral("home-body"));
    auto* column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(new StatusRow(_copy, palette, _body));
    auto* headline = new Headline(_copy.line1, _copy.line2, palette, 33, _body);
    headline->setObjectName(QStringLiteral("home-headline"));
    headline->setAccessibleName(_copy.line1 + u' ' + _copy.line2);
    column->addWidget(headline);
    if (phase == VpnPhase::protected_) {
        auto* clock = new QWidget(_body);
        auto* lines = new QVBoxLayout(clock);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(6);
        // The clock gets its own copy of the time source, so it does not have to call back into
        // the screen.
        std::function<QDateTime()> clockNow = _o.now ? _o.now : [] { return QDateTime::currentDateTime(); };
        lines->addWidget(new ClockLine(_c, clockNow, _o.timing.clockTick, palette, clock));
        lines->addWidget(new SpeedButton(
            speedLine(state, now), [c] { launch(c->connection().measureSpeed(), QStringLiteral("speed")); },
            clock));
        column->addWidget(clock);
    } else if (phase == VpnPhase::connecting) {
        // The newest steps are the ones kept: of 7 steps, 5 remain without cards and 3 with them,
        // so the list starts at index 2 or 4. With fewer steps than the limit the difference is
        // negative, and the lower bound of 0 shows them all.
        const qsizetype keep = cards.isEmpty() ? 5 : 3;
        column->addWidget(new StepsView(state.steps.mid(std::max<qsizetype>(0, state.steps.size() - keep)),
                                        palette, _body));
    } else if (_copy.bodyText) {
        // This is the upper limit for the text. _bodyLines remembers it so that _layout can go
        // back to it before shortening again.
        const int lines = compact ? 2 : (phase == VpnPhase::error ? 4 : 3);
        auto* text = new TextBox(*_copy.bodyText, AppText::sub(), lines, _body);
        text->setObjectName(QStringLiteral("home-text"));
        _bodyLines = lines;
        column->addWidget(text);
    }

    // The bottom block of the state.
    QWidget* block = makeBlock(view, state, _c, palette, now);
    if (block) {
        block->setObjectName(QStringLiteral("home-block"));
    }

    if (!cards.isEmpty() || block) {
        _bottom = new QWidget(this);
        _bottom->setObjectName(QStringLiteral("home-bottom"));
        auto* group = new QVBoxLayout(_bottom);
        group->setContentsMargins(0, 0, 0, 0);
        group->setSpacing(Pieces::cardGap);
        for (QWidget* card : cards) {
            group->addWidget(card);
        }
        if (block) {
            if (!cards.isEmpty()) {
                // The layout adds its own spacing once between the last card and the block, so
                // this difference brings the total gap to 10.
                group->addSpacing(10 - Pieces::cardGap);
            }
            group->addWidget(block);
        }
    }
    // Network and subscription at a glance, only when no card takes the room.
    if (view.extraTiles) {
        const auto [label, value] = subscriptionTile(state.info, now);
        _extra =
            row({tile(QStringLiteral("Сеть"), state.network.value_or(QString()), networkMark(state.network)),
                 tile(label, value)},
                Pieces::tileGap);
        // The row was made without a parent. Setting one leaves it hidden, and _layout decides
        // whether it is shown.
        _extra->setParent(this);
        _extra->setObjectName(QStringLiteral("home-extra"));
    }
    // Widgets added to a screen that is already visible stay hidden until shown explicitly.
    for (QWidget* piece : {_body.data(), _bottom.data()}) {
        if (piece) {
            piece->show();
        }
    }
    _layout(); // shows the extra tiles only where they fit
}

// Places the button from the geometry, then works upwards from the bottom. `limit` is the lowest
// edge still free: the bottom group takes its height from it, then the extra tiles, and the body
// is fitted into what remains. It can be run repeatedly, since it starts from the current size and
// restores the text's line limit.
void HomeScreen::_layout() {
    _geometry = HeroGeometry::homeFor(height());
    const HeroGeometry& g = _geometry;
    const double side = OrbPainter::box * g.orbScale;
    _orb->setGeometry(QRectF(width() / 2.0 - side / 2, g.orbY - side / 2, side, side).toRect());
    const int w = width() - 2 * Pieces::screenMargin;
    const int x = Pieces::screenMargin;
    int limit = height() - Pieces::dockReserve;
    if (_bottom) {
        // A layout without height-for-width items answers with a negative number, and the size
        // hint is used instead.
        const int h = _bottom->layout()->heightForWidth(w) > 0 ? _bottom->layout()->heightForWidth(w)
                                                               : _bottom->sizeHint().height();
        _bottom->setGeometry(x, limit - h, w, h);
        if (h > 0) {
            // With a limit of 600 and a group 120 high, the group starts at 480 and the limit for
            // what lies above becomes 466.
            limit -= h + 14;
        }
    }
    int bodyH = _body ? (_body->layout()->heightForWidth(w) > 0 ? _body->layout()->heightForWidth(w)
                                                                : _body->sizeHint().height())
                      : 0;
    if (_extra) {
        const int eh = _extra->sizeHint().height();
        const int e = limit + 4 - eh;
        // The tiles must leave 14 pixels below the body in its normal, unlifted place. With the
        // body at 300, 150 high, they may start no higher than 464; otherwise they are hidden and
        // the limit stays as it was.
        if (g.bodyTop + bodyH + 14 > e) {
            _extra->setGeometry(x, height() + 10, w, eh); // no room: out of sight
            _extra->hide();
        } else {
            _extra->setGeometry(x, e, w, eh);
            _extra->show();
            limit = e - 14;
        }
    }
    if (_body) {
        // Where even the lifted body would reach what is below it, the text gives up lines.
        if (auto* text = _body->findChild<TextBox*>(QStringLiteral("home-text"))) {
            const auto height = [&] {
                // The layout has to be activated after a change of the line limit, so that the
                // height is worked out from the new text size.
                _body->layout()->activate();
                return _body->layout()->heightForWidth(w);
            };
            // Starts again from the full limit, so a text shortened in a small window gets its
            // lines back when the window grows.
            text->setMaxLines(_bodyLines);
            bodyH = height();
            // Compares from the highest position the body may take, so lines are given up only
            // when lifting alone is not enough. One line is kept even if it still does not fit.
            while (g.bodyTop - g.bodyLift + bodyH > limit && text->maxLines() > 1) {
                text->setMaxLines(text->maxLines() - 1);
                bodyH = height();
            }
        }
        double y = g.bodyTop;
        if (y + bodyH > limit) {
            // The body rises just as far as needed, and by bodyLift at most. With a top of 300, a
            // lift of 40, a height of 200 and a limit of 480 it moves to 280; with a limit of 450
            // it stops at 260.
            y = std::max(double(limit - bodyH), g.bodyTop - g.bodyLift);
        }
        _body->setGeometry(x, int(std::round(y)), w, bodyH);
    }
}

void HomeScreen::resizeEvent(QResizeEvent*) {
    const HeroGeometry before = _geometry;
    _layout();
    // The horizon is painted by the screen at a height taken from the geometry, so a changed
    // geometry calls for a repaint of the screen itself.
    if (!(before == _geometry)) {
        update();
    }
}

void HomeScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), Colors::background);
    // Uses the same two palettes and blend level as shownPalette, so the horizon and the button
    // change colour together. The fill comes first because the horizon is drawn over it.
    paintFadingHorizon(p, QSizeF(size()), _from, _to, _paletteT, _geometry.horizonY);
}

} // namespace torrelin
