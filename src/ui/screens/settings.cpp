/*
 * Draws the settings page and its subscription summary from the controller's current state. Each
 * rebuild gathers plain facts, has `settingsView` turn them into what to show, and lays out the
 * sections from that view in a fixed order. Switches and rows write back through the controller,
 * whose change signal posts the next rebuild, so the widgets hold no settings of their own. Work
 * that waits, such as a question, a refresh or an update check, runs as a launched task that can
 * outlive the page and therefore holds a guarded pointer to it.
 */
#include "ui/screens/settings.h"

#include "core/base/async.h"
#include "ui/format.h"
#include "ui/views/settings.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/cards.h"
#include "ui/widgets/glow.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/textpaint.h"
#include "ui/widgets/toggles.h"
#include "ui/widgets/updateprompt.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace torrelin {

namespace {

namespace Look {
constexpr int barHeight = 6;
constexpr int knob = 12;
// The shortest bar for a subscription that still runs. One day left gives 1/30, about 0.033, which
// is already above it; 0 days left is lifted to 0.03 so that the bar and its knob still show.
constexpr double minBarFraction = 0.03;
constexpr double summaryTitle = 15.5;
constexpr int countryFlag = 34;
// The colours are written alpha first: 0x0F is 15 of 255, so the track is white at about 6
// percent.
inline const QColor barTrack = QColor::fromRgba(0x0FFFFFFF);
inline const QColor barCyanStart = QColor::fromRgba(0xFF5B7FFF);
inline const QColor barAmberStart = QColor::fromRgba(0xFFF59E0B);
inline const QColor barCyan = QColor::fromRgba(0xFF00D4FF);
inline const QColor barAmber = QColor::fromRgba(0xFFFBBF24);
inline const QColor knobColor = QColor::fromRgba(0xFFE9FBFF);
} // namespace Look

ToggleSwitch* toggle(bool value, const std::function<void(bool)>& change) {
    return new ToggleSwitch(value, change);
}

} // namespace

// --- bar ---

SubBar::SubBar(double fraction, const QColor& color, QWidget* parent)
    : QWidget(parent), _fraction(std::clamp(fraction, 0.0, 1.0)), _color(color) {
    // The knob is 12 high, so the widget is 20 high and leaves 4 above and below it. The halo
    // shape takes 2 of those on each side and its glow spreads into the rest.
    setFixedHeight(Look::knob + 8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SubBar::sizeHint() const {
    return {200, Look::knob + 8};
}

// Paints back to front: track, glow under the filled part, the filled part, halo, knob. The order
// matters, since each step covers part of the one before.
void SubBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double mid = height() / 2.0;
    // Centred on the widget's height: at 20 high the middle is 10 and the track runs from 7 to 13.
    const QRectF track(0, mid - Look::barHeight / 2.0, width(), Look::barHeight);
    const double r = Look::barHeight / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(Look::barTrack);
    p.drawRoundedRect(track, r, r);
    const double filled = _fraction * track.width();
    // A zero fraction, as for an expired or unknown subscription, leaves the bare track with no
    // knob.
    if (filled <= 0) {
        return;
    }
    const QRectF part(track.left(), track.top(), filled, track.height());
    QPainterPath shape;
    shape.addRoundedRect(part, r, r);
    Glow::draw(p, QStringLiteral("subbar"), shape, 4, Colors::withAlpha(_color, 0.55));
    QLinearGradient fill(part.topLeft(), part.topRight());
    // The gradient's start is picked by comparing the end colour with the amber constant. Any
    // other colour gets the blue start, so a new bar colour needs its own case here.
    fill.setColorAt(0, _color.rgba() == Look::barAmber.rgba() ? Look::barAmberStart : Look::barCyanStart);
    fill.setColorAt(1, _color);
    p.setBrush(fill);
    p.drawPath(shape);
    // The knob sits on the end of the filled part but stays inside the widget. At 300 wide its
    // centre is kept within 6 to 294: a full bar ends at 300 and the knob moves back to 294, while
    // a fraction of 0.03 ends at 9 and needs no shift.
    const double x = std::clamp(part.right(), Look::knob / 2.0, width() - Look::knob / 2.0);
    const QRectF knob(x - Look::knob / 2.0, mid - Look::knob / 2.0, Look::knob, Look::knob);
    QPainterPath halo;
    halo.addEllipse(knob.adjusted(-2, -2, 2, 2));
    Glow::draw(p, QStringLiteral("subbar-knob"), halo, 4, _color);
    p.setBrush(Look::knobColor);
    p.drawEllipse(knob);
}

// Covers three cases: no data yet, expired, and running. Without data the card keeps the cyan look
// but has an empty bar, no day count and a placeholder line. `now` is passed in, so the expiry
// test, the day count and the date line all use the same moment.
QWidget* subSummary(const std::optional<SubInfo>& info, const QDateTime& now) {
    const bool expired = info && info->isExpired(now);
    const QColor color = expired ? Look::barAmber : Look::barCyan;
    auto* card = new GlassCard(16, 18, Colors::withAlpha(color, 0.30));
    card->setObjectName(QStringLiteral("sub-summary"));
    auto* top = new QHBoxLayout;
    const QString title = !info     ? QStringLiteral("Подписка")
                          : expired ? QStringLiteral("Подписка закончилась")
                                    : QStringLiteral("Подписка активна");
    auto* titleView = new TextView(title, AppText::s(Look::summaryTitle, {.w = 800}), 1);
    titleView->setObjectName(QStringLiteral("summary-title"));
    top->addWidget(titleView, 1);
    // A subscription without an end date has no days to count, so the label is left out.
    if (info && info->expire) {
        // An expired subscription gets a fixed zero instead of a count taken from a date in the
        // past.
        auto* days = new TextView(expired ? QStringLiteral("0 дней") : pluralDays(info->daysLeft(now)),
                                  AppText::m(Colors::textSecondary, 12), 1, Qt::AlignRight);
        days->setObjectName(QStringLiteral("summary-days"));
        top->addWidget(days, 0, Qt::AlignVCenter);
    }
    card->column()->addLayout(top);
    double fraction = 0;
    if (info && !expired) {
        // The bar measures the days left against 30. 15 days give 0.5, 45 days give 1.5 and are
        // cut to 1.0, and a subscription with no end date is drawn full.
        fraction = !info->expire ? 1.0 : std::clamp(info->daysLeft(now) / 30.0, Look::minBarFraction, 1.0);
    }
    auto* bar = new SubBar(fraction, color);
    bar->setObjectName(QStringLiteral("summary-bar"));
    card->column()->addWidget(bar);
    QString line = QStringLiteral("данные появятся после обновления");
    if (info) {
        line = QStringLiteral("«") + info->title + QStringLiteral("»");
        if (info->expire) {
            // Converted to local time first, because the day can differ: 22:30 UTC on the 5th is
            // already the 6th at UTC+3.
            line += QStringLiteral(" · до ") + formatDayMonth(info->expire->toLocalTime(), now.date());
        }
    }
    auto* lineView = new TextView(line, AppText::rowSub(), 1);
    lineView->setObjectName(QStringLiteral("summary-line"));
    card->column()->addWidget(lineView);
    return card;
}

// The sentence about lost days appears when the end date is known and at least one day is left.
// With 12 days left the text opens with "Оставшиеся 12 дн."; with no data, no end date or no days
// left it starts at the warning about the keys.
QString deleteAccountText(const std::optional<SubInfo>& info, const QDateTime& now) {
    QStringList parts;
    if (info && info->expire && info->daysLeft(now) > 0) {
        parts << QStringLiteral("Оставшиеся ") + QString::number(info->daysLeft(now)) +
                     QStringLiteral(" дн. подписки пропадут.");
    }
    parts << QStringLiteral("Ключи перестанут работать на всех устройствах, карта отвяжется, данные аккаунта "
                            "сотрутся.")
          << QStringLiteral("Аккаунт из Telegram удалится через 7 дней — в бот придёт кнопка «Отменить».");
    return parts.join(u' ');
}

// Asks `settingsView` with just the system filled in, so the name matches the heading that
// `_system` shows on the page.
QString systemName(const BuildSettings& build) {
    SettingsFacts facts;
    facts.system = build.system;
    return settingsView(facts).system;
}

SettingsScreen::SettingsScreen(AppController& controller, QWidget* parent)
    : ControllerScreen(controller, false, parent) {
    // Safe to call here and not in the base constructor: by now the virtual call reaches
    // `SettingsScreen::fill`. Without it the page would stay empty until the first controller
    // change.
    rebuildNow();
}

// Takes a fresh snapshot for each rebuild. Optional values are flattened here, so a missing update
// leaves `updateVersion` at its default and `settingsView` needs no access to the controller.
SettingsFacts SettingsScreen::_facts() const {
    const AppSettings settings = _c.edits().current();
    const ConnState& state = _c.status().state();
    SettingsFacts facts;
    if (state.update) {
        facts.updateVersion = state.update->version;
    }
    facts.country = _c.edits().country();
    facts.system = _c.options().build.system;
    facts.startMinimized = settings.startMinimized;
    facts.hasPush = _c.notifications().has();
    // The permission and the switched-off categories are read only when notifications exist;
    // otherwise they stay false and empty.
    facts.notificationsEnabled = facts.hasPush && _c.notifications().enabled();
    facts.pushOff = facts.hasPush ? _c.prefs().pushOff : QStringList();
    const std::optional<QString> link = _c.engine().subUrl();
    // A missing link and an empty one both count as no link.
    facts.hasLink = link && !link->isEmpty();
    facts.hasApi = _c.account().hasApi();
    facts.checkingUpdate = _c.updates().checking();
    facts.appVersion = _c.options().build.appVersion;
    return facts;
}

// The view decides which optional parts appear, while the settings and the connection state supply
// the values shown in them. Each section appends to `column`, so the order of the calls is the
// order on the page.
void SettingsScreen::fill(QVBoxLayout* column) {
    const AppSettings settings = _c.edits().current();
    const ConnState& state = _c.status().state();
    const SettingsView view = settingsView(_facts());
    if (view.updateCard) {
        // `state.update` is dereferenced without a test. This relies on `settingsView` asking for
        // the card only when `_facts` passed it an update version.
        auto* card = new UpdateCard(_c, *state.update);
        card->setObjectName(QStringLiteral("update-card"));
        column->addWidget(card);
    }
    column->addWidget(subSummary(state.info, _c.now()));
    _connection(column, view, settings);
    _system(column, view, settings);
    if (view.notifications) {
        _notifications(column, view);
    }
    _account(column, view);
    _app(column, view);
    column->addWidget(versionFooter(_c.options().build.appVersion));
}

void SettingsScreen::_connection(QVBoxLayout* column, const SettingsView& view, const AppSettings& settings) {
    // The callbacks below capture this pointer and not the screen, so they reach the controller
    // without going through the page.
    AppController* c = &_c;
    column->addWidget(sectionHeading(QStringLiteral("Подключение")));
    auto* connection = new ListCard;
    QWidget* countryLead = nullptr;
    if (view.countryFlag) {
        // The flag needs a country code from the view; when the view offers no flag, the globe
        // takes its place.
        countryLead = new FlagCircle(view.countryCode, Look::countryFlag);
    } else {
        countryLead = rowIcon(QStringLiteral("globe"));
    }
    auto* countryRow = makeRow(
        QStringLiteral("Страна"), view.country, countryLead, nullptr,
        [c] { c->nav().openPage(AppPage::country); }, true);
    countryRow->setObjectName(QStringLiteral("row-country"));
    connection->addRow(countryRow);
    auto* autoSwitch = toggle(settings.autoConnect, [c](bool on) {
        // Starts from the settings as they are at the tap, not from the `settings` this page was
        // built with. A copy captured at build time could write back old values of the other
        // fields.
        AppSettings next = c->edits().current();
        next.autoConnect = on;
        launch(c->edits().update(next), QStringLiteral("settings"));
    });
    autoSwitch->setObjectName(QStringLiteral("switch-autoconnect"));
    connection->addRow(makeRow(QStringLiteral("Автоподключение"),
                               QStringLiteral("включать VPN при запуске приложения"),
                               rowIcon(QStringLiteral("zap")), autoSwitch, {}));
    column->addWidget(connection);
}

void SettingsScreen::_system(QVBoxLayout* column, const SettingsView& view, const AppSettings& settings) {
    AppController* c = &_c;
    column->addWidget(sectionHeading(view.system));
    auto* windows = new ListCard;
    // Autostart has its own call, unlike the auto-connect switch, which edits a copy of all the
    // settings and saves it whole.
    auto* startSwitch = toggle(settings.startWithWindows, [c](bool on) {
        launch(c->edits().setStartWithWindows(on), QStringLiteral("autostart"));
    });
    startSwitch->setObjectName(QStringLiteral("switch-autostart"));
    auto* startRow =
        makeRow(view.startTitle, view.startDetail, rowIcon(QStringLiteral("power")), startSwitch, {});
    startRow->setObjectName(QStringLiteral("row-autostart"));
    windows->addRow(startRow);
    auto* minimizedSwitch = toggle(settings.startMinimized, [c](bool on) {
        launch(c->edits().setStartMinimized(on), QStringLiteral("minimized"));
    });
    minimizedSwitch->setObjectName(QStringLiteral("switch-minimized"));
    windows->addRow(makeRow(QStringLiteral("Запускать свёрнутым"),
                            QStringLiteral("при автозапуске — сразу в трей"),
                            rowIcon(QStringLiteral("minus")), minimizedSwitch, {}));
    column->addWidget(windows);
}

void SettingsScreen::_notifications(QVBoxLayout* column, const SettingsView& view) {
    AppController* c = &_c;
    column->addWidget(sectionHeading(QStringLiteral("Уведомления")));
    auto* notifications = new ListCard;
    notifications->setObjectName(QStringLiteral("notifications"));
    // Shown above the categories when the view wants the user asked for permission; a tap launches
    // the request.
    if (view.askNotifications) {
        auto* ask = makeRow(
            QStringLiteral("Уведомления выключены"),
            QStringLiteral("включите — ответы поддержки и напоминания об оплате"),
            rowIcon(QStringLiteral("bell")), nullptr,
            [c] { launch(c->notifications().ask(), QStringLiteral("notifications")); }, true);
        ask->setObjectName(QStringLiteral("row-notif-off"));
        notifications->addRow(ask);
    }
    for (const PushRowView& push : view.pushRows) {
        // Copied, because `push` refers into the view, which is gone once `fill` returns, while
        // the switch may call back much later.
        const QString key = push.key;
        auto* sw = toggle(push.on, [c, key](bool on) { c->notifications().setCategory(key, on); });
        // The key makes the object name distinct for each category, so a single switch can be
        // found by name.
        sw->setObjectName(QStringLiteral("switch-push-") + key);
        notifications->addRow(makeRow(push.title, {}, rowIcon(push.icon), sw, {}));
    }
    column->addWidget(notifications);
    column->addWidget(new TextView(QStringLiteral("Пишем редко и по делу. Ответы поддержки приходят всегда."),
                                   AppText::s(12, {.color = Colors::textMuted, .h = 1.35})));
}

void SettingsScreen::_account(QVBoxLayout* column, const SettingsView& view) {
    AppController* c = &_c;
    // Guarded, because the tasks started from these rows may finish after the page is closed; the
    // pointer then reads as null.
    const QPointer<SettingsScreen> self(this);
    column->addWidget(sectionHeading(QStringLiteral("Аккаунт")));
    auto* account = new ListCard;
    // While a refresh runs the row shows a spinner and takes no action, so a second one cannot be
    // started from here.
    auto* refresh =
        busyRow(QStringLiteral("Обновить подписку"), QStringLiteral("срок, серверы, объявления"),
                QStringLiteral("retry"), _c.connection().refreshing(), [self, c] {
                    launch(refreshWithToast(QPointer<QWidget>(self.data()), c), QStringLiteral("refresh"));
                });
    refresh->setObjectName(QStringLiteral("row-refresh"));
    account->addRow(refresh);
    if (view.copyLink) {
        auto* copy = makeRow(QStringLiteral("Скопировать мою ссылку"),
                             QStringLiteral("чтобы войти на другом телефоне или компьютере"),
                             rowIcon(QStringLiteral("copy")), nullptr, [self, c] {
                                 // The link is read again at the tap, since it may have changed or
                                 // gone after the row was built. With no link or no desktop the
                                 // tap does nothing and shows no toast.
                                 const std::optional<QString> url = c->engine().subUrl();
                                 if (!url || url->isEmpty() || !c->desktop()) {
                                     return;
                                 }
                                 c->desktop()->copyText(*url);
                                 if (self && self->isVisible()) {
                                     c->notices().setToast(QStringLiteral(
                                         "Ссылка скопирована — вставьте её в Torrelin на другом устройстве"));
                                 }
                             });
        copy->setObjectName(QStringLiteral("row-copy-link"));
        account->addRow(copy);
    }
    auto* logout = makeRow(
        QStringLiteral("Выйти из аккаунта"), QStringLiteral("ключ удалится с этого компьютера"),
        rowIcon(QStringLiteral("logout"), ScreenLook::pink), nullptr,
        [self, c] { launch(_confirmLogout(self, c), QStringLiteral("logout")); }, false, ScreenLook::pink);
    logout->setObjectName(QStringLiteral("row-logout"));
    account->addRow(logout);
    if (view.deleteAccount) {
        auto* remove = makeRow(
            QStringLiteral("Удалить аккаунт"), QStringLiteral("навсегда: подписка, ключи и данные"),
            rowIcon(QStringLiteral("trash"), ScreenLook::pink), nullptr,
            [self, c] { launch(_confirmDelete(self, c), QStringLiteral("delete")); }, false,
            ScreenLook::pink);
        remove->setObjectName(QStringLiteral("row-delete"));
        account->addRow(remove);
    }
    column->addWidget(account);
}

void SettingsScreen::_app(QVBoxLayout* column, const SettingsView& view) {
    AppController* c = &_c;
    const QPointer<SettingsScreen> self(this);
    column->addWidget(sectionHeading(QStringLiteral("Приложение")));
    auto* app = new ListCard;
    // Two forms of one row under one object name: during a check it has a spinner and an empty
    // action, otherwise a tap starts a check.
    ListRow* update = nullptr;
    if (view.updateSpinner) {
        auto* spinner = new RingSpinner(ScreenLook::rowSpinner, Colors::cyan, ScreenLook::rowSpinnerStroke);
        spinner->setFixedSize(ScreenLook::rowSpinner, ScreenLook::rowSpinner);
        update = makeRow(QStringLiteral("Проверить обновления"), view.updateDetail,
                         rowIcon(QStringLiteral("down")), spinner, {});
    } else {
        update = makeRow(QStringLiteral("Проверить обновления"), view.updateDetail,
                         rowIcon(QStringLiteral("down")), nullptr,
                         [self, c] { launch(_checkUpdate(self, c), QStringLiteral("update")); });
    }
    update->setObjectName(QStringLiteral("row-update"));
    app->addRow(update);
    column->addWidget(app);
}

namespace {
// Built outside the coroutines: g++ 12 cannot keep braced temporaries in a coroutine frame.
QCoro::Task<int> askLogout(QWidget* over) {
    // The order of the buttons is part of the contract: cancel is index 0 and the confirming
    // button is index 1, the value `_confirmLogout` tests for.
    return askConfirm(
        over, QStringLiteral("Выйти из аккаунта?"),
        QStringLiteral("VPN отключится, а ключ будет удалён с этого компьютера. Войти снова можно "
                       "по ссылке из бота или личного кабинета."),
        {{QStringLiteral("Отмена"), false}, {QStringLiteral("Выйти"), true, QStringLiteral("logout"), true}});
}

// Keeps the same order as `askLogout`, with the confirming button at index 1. The reference to
// `text` need not outlive this call, as `askConfirm` takes its strings by value.
QCoro::Task<int> askDelete(QWidget* over, const QString& text) {
    return askConfirm(over, QStringLiteral("Удалить аккаунт?"), text,
                      {{QStringLiteral("Отмена"), false},
                       {QStringLiteral("Удалить"), true, QStringLiteral("trash"), true}});
}
} // namespace

// Goes on only for answer 1; cancel gives 0 and a dismissed dialog -1. If the page is already
// gone, `askConfirm` gets null and returns -1, so nobody is logged out without being asked. After
// the wait just the controller is used, so the page may close meanwhile.
QCoro::Task<void> SettingsScreen::_confirmLogout(QPointer<SettingsScreen> self, AppController* controller) {
    const int answer = co_await askLogout(self.data());
    if (answer == 1) {
        co_await controller->account().logout();
    }
}

QCoro::Task<void> SettingsScreen::_confirmDelete(QPointer<SettingsScreen> self, AppController* controller) {
    // The text is composed before the question opens, so the day count in it stays as it was at
    // the tap even if the subscription data changes while the dialog is up.
    const QString text = deleteAccountText(controller->status().state().info, controller->now());
    const int answer = co_await askDelete(self.data(), text);
    // As with logging out, a cancelled or dismissed question ends the task here and the account is
    // left alone.
    if (answer == 1) {
        co_await controller->account().deleteAccount();
    }
}

QCoro::Task<void> SettingsScreen::_checkUpdate(QPointer<SettingsScreen> self, AppController* controller) {
    const std::optional<UpdateInfo> found = co_await controller->updates().check();
    // The check goes on even if the page closes; its result is then not announced, as the toast
    // answers a tap made on this page.
    if (self && self->isVisible()) {
        controller->notices().setToast(found ? QStringLiteral("Доступна версия ") + found->version
                                             : QStringLiteral("Новых версий не нашли"));
    }
}

} // namespace torrelin
