/*
 * Plays a VPN engine from a script: commands publish prepared state snapshots after short delays
 * instead of touching a network. A snapshot is built whole from a phase and the start-up options,
 * then stored, logged and signalled through one setter that the commands share. Delayed work takes
 * two routes, cancellable timers that run a callback and a coroutine wait that those cancellations
 * do not reach. With animation off both collapse to nothing, so a command runs its script to the
 * end before it returns. The scenario half turns a demo name into options, builds the engine from
 * them and picks the tab and pages to open.
 */
#include "app/demoengine.h"

#include "app/controller.h"
#include "core/base/async.h"

#include <QCoroSignal>

namespace torrelin {

namespace {

using namespace std::chrono_literals;

ConnectStep step(const char* title, StepState state, std::optional<QString> detail = std::nullopt) {
    return ConnectStep{QString::fromUtf8(title), state, std::move(detail)};
}

struct ErrorTexts {
    const char* title;
    const char* text;
};

// The returned pointers refer to string literals, so they stay valid for the whole run. The switch
// has no default, which lets a compiler warn when a new error kind gets no text here.
ErrorTexts errorTexts(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::generic:
        return {"Не удалось подключиться",
                "Похоже, пропал интернет. Проверим связь и попробуем другой маршрут."};
    case ErrorKind::offline:
        return {"Нет интернета", "Проверьте Wi-Fi или кабель — подключимся, как только сеть появится."};
    case ErrorKind::captive:
        return {"Wi-Fi просит войти",
                "Откройте страницу входа сети (метро, кафе, отель), пройдите её — и мы подключимся сами."};
    case ErrorKind::core:
        return {"VPN не запускается",
                "Windows не даёт запустить core\\xray.exe — обычно его блокирует антивирус. Добавьте папку "
                "Torrelin в исключения антивируса или переустановите приложение."};
    case ErrorKind::allDown:
        return {"Не удалось подключиться",
                "Все маршруты сейчас недоступны. Попробуем ещё раз или нажмите «Повторить»."};
    }
    // Reached just for a value outside the listed kinds; it yields empty texts rather than running
    // off the end of the function.
    return {"", ""};
}

} // namespace

// The first state is assigned directly, not through _set, so it emits no signal and leaves no line
// in the event log. The options argument has been moved from by the time the body runs, so the
// body must read _options.
DemoEngine::DemoEngine(bool animate, Options options) : _animate(animate), _options(std::move(options)) {
    _settings.directDomains = _options.directDomains;
    _state = stateFor(_options.phase);
}

DemoEngine::~DemoEngine() {
    _cancelTimers();
}

// Sample dates are offsets from this clock. A supplied clock therefore makes whole snapshots and
// log lines repeatable.
QDateTime DemoEngine::_now() const {
    return _options.now ? _options.now() : QDateTime::currentDateTime();
}

std::optional<LiveSpeed> DemoEngine::liveSpeed() const {
    if (isConnected(_state.phase)) {
        return LiveSpeed{2.3, 0.4};
    }
    return std::nullopt;
}

QList<CountryOption> DemoEngine::countries() const {
    return {
        {QStringLiteral("Германия"), QStringLiteral("DE")},
        {QStringLiteral("Финляндия"), QStringLiteral("FI")},
        {QStringLiteral("Нидерланды"), QStringLiteral("NL")},
        {QStringLiteral("Эстония"), QStringLiteral("EE")},
        {QStringLiteral("Польша"), QStringLiteral("PL")},
        {QStringLiteral("США"), QStringLiteral("US")},
    };
}

// A free account comes either from the scenario's flag, whatever the phase, or from the freeOver
// phase itself. The other phases get the paid sample, whose expiry depends on the phase: two days
// ago for expired, otherwise 27 days and 3 hours ahead.
SubInfo DemoEngine::sampleInfo(VpnPhase phase) const {
    const QDateTime now = _now();
    SubInfo info;
    if (_options.free || phase == VpnPhase::freeOver) {
        info.title = QStringLiteral("Бесплатный тариф");
        info.expire = now.addDays(12);
        info.download = 1'932'735'283;
        info.upload = 0;
        // The LL suffix makes the product 64-bit: 5 GiB is 5,368,709,120, which does not fit in a
        // 32-bit int.
        info.total = 5LL * 1024 * 1024 * 1024;
        info.plan = QStringLiteral("free");
        info.quota = QStringLiteral("free");
    } else {
        info.title = QStringLiteral("Все устройства");
        // An expiry exactly 27 days ahead would fall to 26 whole days a moment later. The extra 3
        // hours (10,800 s) keep the whole-day count at 27 for that long.
        info.expire =
            phase == VpnPhase::expired ? now.addDays(-2) : now.addDays(27).addSecs(qint64{3} * 3600);
        info.download = 13'314'398'618;
        info.upload = 1'181'116'006;
        info.total = 0;
        info.plan = QStringLiteral("paid");
        info.quota = QStringLiteral("hard");
    }
    info.supportUrl = _options.build.botLink;
    info.bot = _options.build.botHandle;
    return info;
}

// Doubles as the last connecting frame of the connect script and as the still picture of a
// scenario that starts in the connecting phase.
QList<ConnectStep> DemoEngine::defaultConnectingSteps() {
    return {
        step("Проверили сеть", StepState::ok, QStringLiteral("0,3 с")),
        step("Связь в порядке — идём в Европу", StepState::ok, QStringLiteral("0,4 с")),
        step("Замеряем скорость · 1 МБ", StepState::running, QStringLiteral("Германия")),
    };
}

// Builds from defaults and options without looking at _state, so whatever is not filled in here,
// such as a busy speed test, is reset by a phase change. The update offer and its progress are
// copied from the options for each phase, which is how an offer survives connecting or logging
// out. Steps passed for a phase other than connecting are ignored.
ConnState DemoEngine::stateFor(VpnPhase phase, QList<ConnectStep> steps) const {
    const QDateTime now = _now();
    ConnState s;
    s.phase = phase;
    if (phase != VpnPhase::noAccount) {
        s.info = sampleInfo(phase);
    }
    s.update = _options.update;
    s.updateProgress = _options.updateProgress;
    switch (phase) {
    case VpnPhase::connecting:
        // An empty list stands for "not given", so a connecting state cannot be shown with no
        // steps at all.
        s.steps = steps.isEmpty() ? defaultConnectingSteps() : std::move(steps);
        break;
    case VpnPhase::protected_:
        // Route and country code must switch together, and they follow the notice: the sample
        // notice says Germany is down and the Netherlands took over, so the route shown has to
        // agree with it.
        s.route = _options.notice ? QStringLiteral("Нидерланды") : QStringLiteral("Германия");
        s.countryCode = _options.notice ? QStringLiteral("NL") : QStringLiteral("DE");
        s.mode = RouteMode::europe;
        // The connection is dated back 2537 s, so a scenario that starts connected already shows
        // 42 min 17 s of uptime, with a speed reading 3 minutes old.
        s.since = now.addSecs(-2537);
        s.downMbps = 48;
        s.speedAt = now.addSecs(-180);
        s.notice = _options.notice;
        break;
    case VpnPhase::bypass:
        s.route = QStringLiteral("Сложная сеть · канал 2");
        s.mode = RouteMode::bypass;
        s.since = now.addSecs(-725);
        s.downMbps = 21;
        s.speedAt = now.addSecs(-60);
        s.notice = _options.notice;
        break;
    case VpnPhase::error: {
        const auto texts = errorTexts(_options.errorKind);
        s.errorKind = _options.errorKind;
        s.errorTitle = QString::fromUtf8(texts.title);
        s.errorText = QString::fromUtf8(texts.text);
        s.network =
            _options.errorKind == ErrorKind::offline ? QStringLiteral("Нет сети") : QStringLiteral("Wi-Fi");
        break;
    }
    case VpnPhase::trialUsed:
        // Here and in the next case errorText holds a short handle instead of a sentence, so code
        // that shows this field has to look at the phase first.
        s.errorText = QStringLiteral("@to***");
        break;
    case VpnPhase::keyReset:
        s.errorText = _options.build.botHandle;
        break;
    default:
        break;
    }
    return s;
}

// The argument is moved from first, so the log line reads the phase from _state. Storing before
// emitting means a slot that calls state() already sees the new value. After shutdown, states are
// still stored and logged but no longer signalled.
void DemoEngine::_set(ConnState state) {
    _state = std::move(state);
    _events.append(_now().toString(Qt::ISODateWithMs) + u' ' + name(_state.phase));
    if (!_closed) {
        emit changed(_state);
    }
}

// Without animation the action runs inside this call. Nested calls then unwind in order, so
// connect() has already published its final protected state when it returns. With animation the
// action runs later from the event loop and can be dropped by _cancelTimers.
void DemoEngine::_after(std::chrono::milliseconds delay, std::function<void()> action) {
    if (!_animate) {
        action();
        return;
    }
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, this, [this, timer, action = std::move(action)] {
        // The timer leaves the list before its action runs, because the action may start the next
        // timer or cancel the rest. It is released with deleteLater, since deleting it here would
        // destroy the lambda that is still running, together with the captured action.
        _timers.removeAll(timer);
        timer->deleteLater();
        action();
    });
    _timers.append(timer);
    timer->start(delay);
}

// Stopping comes before the deferred deletion, so a cancelled timer cannot fire in between. The
// null check covers timers destroyed elsewhere, which the QPointer turns to null.
void DemoEngine::_cancelTimers() {
    for (const auto& timer : std::as_const(_timers)) {
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    }
    _timers.clear();
}

// Counts the live timers started by _after; pauses made with _wait are not in the list and do not
// show up here.
int DemoEngine::pendingTimers() const {
    int n = 0;
    for (const auto& timer : _timers) {
        n += timer && timer->isActive() ? 1 : 0;
    }
    return n;
}

// The counterpart of _after for commands whose caller awaits the result. These pauses are not
// registered in _timers, so connecting, disconnecting or logging out does not cut them short.
QCoro::Task<void> DemoEngine::_wait(std::chrono::milliseconds delay) {
    if (!_animate) {
        co_return;
    }
    // The latch is the engine's child: an engine destroyed meanwhile takes it and its timer
    // along, and the waiting task is never resumed into freed memory. (Awaiting the timer's
    // own signal binds its private argument to null.)
    auto* done = new Latch(this);
    QTimer::singleShot(delay, done, &Latch::open);
    co_await qCoro(done, &Latch::opened);
    // Deferred because the task may have been resumed from within the latch's own signal.
    done->deleteLater();
}

QCoro::Task<void> DemoEngine::init() {
    co_return;
}

// Publishes three connecting frames and then the protected state, each callback starting the timer
// for the next. With the default delays that takes 700 + 800 + 1000 = 2500 ms. The task itself
// ends as soon as the first timer is set, so when animated a caller learns of the connection from
// the changed signal, not from awaiting this.
QCoro::Task<void> DemoEngine::connect() {
    // An earlier script must be stopped first, or its remaining frames would mix with the new
    // ones.
    _cancelTimers();
    _options.errorKind = ErrorKind::generic;
    // Copied by value because the callbacks run after this coroutine has finished and its locals
    // are gone.
    const DemoTiming t = _options.timing;
    _set(stateFor(VpnPhase::connecting, {
                                            step("Проверяем сеть", StepState::running),
                                            step("Ищем маршрут", StepState::waiting),
                                            step("Замеряем скорость", StepState::waiting),
                                        }));
    // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    _after(t.connectNetwork, [this, t] {
        _set(
            stateFor(VpnPhase::connecting, {
                                               step("Проверили сеть", StepState::ok, QStringLiteral("0,3 с")),
                                               step("Связь не глушат — идём в Европу", StepState::running),
                                               step("Замеряем скорость", StepState::waiting),
                                           }));
        // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
        // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
        _after(t.connectRoute, [this, t] {
            // No steps are passed, so this frame shows the default connecting steps.
            _set(stateFor(VpnPhase::connecting));
            _after(t.connectSpeed, [this] {
                auto s = stateFor(VpnPhase::protected_);
                // stateFor dates the connection back for still scenarios; a connection made just
                // now has to count from zero.
                s.since = _now();
                s.speedAt = _now();
                _set(std::move(s));
            });
        });
    });
    co_return;
}

QCoro::Task<void> DemoEngine::disconnect() {
    _cancelTimers();
    _set(stateFor(VpnPhase::ready));
    co_return;
}

// Connecting counts as on, so a toggle in mid-script cancels it. Phases not listed, such as
// noAccount or expired, ignore the toggle.
QCoro::Task<void> DemoEngine::toggle() {
    switch (_state.phase) {
    case VpnPhase::connecting:
    case VpnPhase::protected_:
    case VpnPhase::bypass:
        co_await disconnect();
        break;
    case VpnPhase::ready:
    case VpnPhase::error:
        co_await connect();
        break;
    default:
        break;
    }
}

// No value means success, a text is the message to show. The length after trimming is the whole
// test: "  abcde " has 5 characters left and is refused at once, while 6 or more are accepted
// after the pause.
QCoro::Task<std::optional<QString>> DemoEngine::login(QString input) {
    if (input.trimmed().size() < 6) {
        co_return QStringLiteral("Не похоже на ссылку или код. Скопируйте ссылку-подписку в боте целиком.");
    }
    co_await _wait(_options.timing.login);
    _set(stateFor(VpnPhase::ready));
    co_return std::nullopt;
}

QCoro::Task<void> DemoEngine::logout() {
    _cancelTimers();
    _set(stateFor(VpnPhase::noAccount));
    co_return;
}

QCoro::Task<void> DemoEngine::refresh() {
    co_await _wait(_options.timing.refresh);
}

// Publishes twice, first the current state marked busy and then the result. The busy flag also
// guards against a second measurement starting during the first. When animated, the task ends once
// the timer is set, before the result is there.
QCoro::Task<void> DemoEngine::measureSpeed() {
    if (!isConnected(_state.phase) || _state.speedBusy) {
        co_return;
    }
    auto busy = _state;
    busy.speedBusy = true;
    _set(std::move(busy));
    _after(_options.timing.speed, [this] {
        // The phase is checked again because it can change during the delay: login, for one,
        // publishes ready without cancelling timers.
        if (!isConnected(_state.phase)) {
            return;
        }
        // Starts from the current state instead of stateFor, so route and connection time stay as
        // they are and just the speed fields change.
        auto s = _state;
        s.speedBusy = false;
        s.speedAt = _now();
        s.downMbps = 52;
        _set(std::move(s));
    });
}

// Settings are stored without publishing a state, so no changed signal follows.
QCoro::Task<void> DemoEngine::updateSettings(AppSettings settings) {
    _settings = std::move(settings);
    co_return;
}

QCoro::Task<std::optional<UpdateInfo>> DemoEngine::checkUpdate() {
    co_await _wait(_options.timing.checkUpdate);
    // QCoro's co_return moves from a non-const lvalue: hand it a copy, not the member.
    const std::optional<UpdateInfo> update = _options.update;
    co_return update;
}

// Ends with a message in every case, since nothing is installed. With an offer and animation it
// publishes 11 progress values, 0.0 to 1.0 in steps of 0.1, with 10 pauses between them: 1.8 s at
// the default 180 ms. Without animation the progress frames are skipped.
QCoro::Task<std::optional<QString>> DemoEngine::installUpdate() {
    if (!_options.update) {
        co_return QStringLiteral("Обновлений нет");
    }
    if (_animate) {
        for (int i = 0; i <= 10; ++i) {
            // Copied afresh each round, so a phase change made during the pause is kept and not
            // overwritten by an older snapshot.
            auto s = _state;
            s.updateProgress = i / 10.0;
            _set(std::move(s));
            if (i < 10) {
                co_await _wait(_options.timing.installStep);
            }
        }
    }
    // Later states must not bring the scenario's frozen progress back.
    _options.updateProgress.reset();
    auto s = _state;
    s.updateProgress.reset();
    _set(std::move(s));
    co_return QStringLiteral("Демо-режим: обновление не устанавливается");
}

QList<DiagStep> DemoEngine::normalDiagnostics() {
    return {
        {QStringLiteral("Интернет"), true, QStringLiteral("12 мс")},
        {QStringLiteral("Ограничения сети"), true, QStringLiteral("не обнаружены — идём в Европу")},
        {QStringLiteral("Сервер"), true, QStringLiteral("18 мс")},
        {QStringLiteral("Скорость"), true, QStringLiteral("↓48 ↑12")},
        {QStringLiteral("Мимо VPN"), true, QStringLiteral("российские сайты идут напрямую")},
        {QStringLiteral("Утечки"), true, QStringLiteral("DNS и IP скрыты")},
    };
}

// Has no row for sites that bypass the VPN, so it is one shorter than the normal list and the leak
// row sits at index 4 instead of 5. Match rows by title, not by position.
QList<DiagStep> DemoEngine::errorDiagnostics() {
    return {
        {QStringLiteral("Интернет"), false, QStringLiteral("нет ответа от сети")},
        {QStringLiteral("Ограничения сети"), true, QStringLiteral("не обнаружены")},
        {QStringLiteral("Сервер"), false, QStringLiteral("Германия · не отвечает")},
        {QStringLiteral("Скорость"), false, QStringLiteral("не измерить")},
        {QStringLiteral("Утечки"), true, QStringLiteral("DNS и IP скрыты")},
    };
}

QCoro::Task<QList<DiagStep>> DemoEngine::diagnose() {
    co_await _wait(_options.timing.diagnose);
    // The phase is read after the pause, so the result fits the state at the end of the check, not
    // at its start.
    co_return _state.phase == VpnPhase::error ? errorDiagnostics() : normalDiagnostics();
}

QString DemoEngine::reportText() {
    QStringList lines{QStringLiteral("Torrelin (демо)"), QStringLiteral("Состояние: ") + name(_state.phase),
                      QStringLiteral("Маршрут: ") + _state.route.value_or(QStringLiteral("—"))};
    lines += _events.mid(0, 50);
    return lines.join(u'\n');
}

// Cancelling drops the scripted frames still to come; the closed flag silences states from
// commands that are still waiting or are called later.
QCoro::Task<void> DemoEngine::shutdown() {
    _cancelTimers();
    _closed = true;
    co_return;
}

// --- scenarios ---

namespace {
// The demo offers the release after the build's own, so an offer never reads as a downgrade.
QString nextVersion(const QString& version) {
    // Raises the last dotted part as a number, so "1.4.9" becomes "1.4.10". If that part is no
    // number, a new part is added instead: "1.4.0-beta" becomes "1.4.0-beta.1".
    QStringList parts = version.split(u'.');
    bool number = false;
    const int last = parts.isEmpty() ? 0 : parts.last().toInt(&number);
    if (!number) {
        return version + QStringLiteral(".1");
    }
    parts.last() = QString::number(last + 1);
    return parts.join(u'.');
}
} // namespace

// Values are matched to UpdateInfo by position and the first three are all strings, so reordering
// those fields could still compile and swap their contents.
UpdateInfo DemoScenario::offerA(const BuildSettings& build) {
    return UpdateInfo{nextVersion(build.appVersion),
                      QStringLiteral("https://") + build.siteHost + QStringLiteral("/app/windows"),
                      QString(64, u'0'),
                      31457280,
                      QStringLiteral("Помощь со входом в Wi-Fi, обновление в один клик и понятные ошибки."),
                      false};
}

UpdateInfo DemoScenario::offerB(const BuildSettings& build) {
    return UpdateInfo{nextVersion(build.appVersion),
                      QStringLiteral("https://") + build.siteHost + QStringLiteral("/app/windows"),
                      QString(),
                      0,
                      QStringLiteral("Эта версия больше не поддерживается — обновитесь, чтобы VPN работал."),
                      true};
}

QStringList DemoScenario::sampleDirectSites() {
    // The last one is "госуслуги.рф" as stored after normalisation.
    return {QStringLiteral("yandex.ru"), QStringLiteral("ozon.ru"),
            QStringLiteral("xn--c1aapkosapc.xn--p1ai")};
}

// Branches set just what differs from the defaults, so "free" or "update" stays in the ready phase
// on the home screen.
DemoScenario DemoScenario::parse(const QString& value, const BuildSettings& build) {
    const QString key = value.trimmed().toLower();
    DemoScenario s;
    auto error = [&](ErrorKind kind) {
        s.phase = VpnPhase::error;
        s.errorKind = kind;
    };
    if (key == u"captive") {
        error(ErrorKind::captive);
    } else if (key == u"offline") {
        error(ErrorKind::offline);
    } else if (key == u"alldown") {
        error(ErrorKind::allDown);
    } else if (key == u"coreerror") {
        error(ErrorKind::core);
    } else if (key == u"error") {
        error(ErrorKind::generic);
    } else if (key == u"notice") {
        s.phase = VpnPhase::protected_;
        s.notice = QStringLiteral("Германия не отвечает — подключили Нидерланды");
    } else if (key == u"update") {
        s.update = offerA(build);
    } else if (key == u"updating") {
        s.update = offerA(build);
        // This value stays in each snapshot stateFor builds until installUpdate clears it from the
        // engine's options.
        s.updateProgress = 0.42;
    } else if (key == u"mandatory") {
        s.update = offerB(build);
    } else if (key == u"connecting") {
        s.phase = VpnPhase::connecting;
    } else if (key == u"protected") {
        s.phase = VpnPhase::protected_;
    } else if (key == u"bypass") {
        s.phase = VpnPhase::bypass;
    } else if (key == u"expired") {
        s.phase = VpnPhase::expired;
    } else if (key == u"deleted") {
        s.phase = VpnPhase::deleted;
    } else if (key == u"keyreset") {
        s.phase = VpnPhase::keyReset;
    } else if (key == u"trialused") {
        s.phase = VpnPhase::trialUsed;
    } else if (key == u"devicelimit") {
        s.phase = VpnPhase::deviceLimit;
    } else if (key == u"freeover") {
        s.phase = VpnPhase::freeOver;
    } else if (key == u"free") {
        s.free = true;
    } else if (key == u"onboard") {
        s.phase = VpnPhase::noAccount;
    } else if (key == u"split" || key == u"subs" || key == u"help" || key == u"diag" || key == u"settings" ||
               key == u"country") {
        // The key itself becomes the screen name that tab() and pages() compare against. A new
        // screen has to be added here and in one of those two, otherwise it opens plain home.
        s.phase = VpnPhase::protected_;
        s.screen = key;
    }
    return s;
}

// Copies field by field, so a new scenario extra has no effect until it is passed on here. Timing
// and clock keep their defaults, and the sample direct sites are given to the split screen alone.
std::unique_ptr<DemoEngine> DemoScenario::createEngine(const BuildSettings& build) const {
    DemoEngine::Options o;
    o.phase = phase;
    o.errorKind = errorKind;
    o.notice = notice;
    o.update = update;
    o.updateProgress = updateProgress;
    o.free = free;
    o.build = build;
    if (screen == u"split") {
        o.directDomains = sampleDirectSites();
    }
    return std::make_unique<DemoEngine>(true, std::move(o));
}

// Screens that are pages rather than tabs, such as "diag", fall through to home, and pages()
// supplies the rest.
AppTab DemoScenario::tab() const {
    if (screen == u"split") {
        return AppTab::split;
    }
    if (screen == u"subs") {
        return AppTab::subs;
    }
    if (screen == u"help") {
        return AppTab::help;
    }
    return AppTab::home;
}

// "country" yields settings followed by country, because it is reached through settings. An empty
// list means the tab is shown by itself.
QList<AppPage> DemoScenario::pages() const {
    if (screen == u"diag") {
        return {AppPage::diag};
    }
    if (screen == u"settings") {
        return {AppPage::settings};
    }
    if (screen == u"country") {
        return {AppPage::settings, AppPage::country};
    }
    return {};
}

void DemoScenario::openScreen(AppController& controller) const {
    controller.nav().show(pages(), tab());
}

} // namespace torrelin
