// What keeps the engine honest around the connection: the instance lock, the resume mark
// after an update, the logon command that repairs a stale proxy, the likely route of a mode,
// the captive-portal wording of a failed sign-in, the update schedule and the diagnostics.
// Updates themselves arrive with the updater; until then a check knows of no update.

#include "core/base/log.h"
#include "core/engine/engine.h"
#include "core/engine/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <filesystem>

namespace torrelin {

namespace {

const QString kApp = QStringLiteral("app");
const QString kUpdate = QStringLiteral("update");
// The mark is a JSON object with a boolean `connect` and a string `at` holding an ISO time; a
// missing field or another type counts as no wish to reconnect.
const QString kResume = QStringLiteral("resume.json");

} // namespace

// ---- instance lock

bool VpnEngine::_acquireInstanceLock() {
    const QString dir = _storage.runDir();
    if (!QDir().mkpath(dir)) {
        log.w(kApp, QStringLiteral("блокировка копии: нет папки ") + dir);
        // Failing to create the folder, like an error from the lock call below, counts as holding
        // the lock: a disk problem must not keep the program from working. The price is that a
        // second copy is not noticed in that case.
        return true;
    }
    const auto attempt = platform::lockFileExclusive(
        std::filesystem::path(QDir(dir).filePath(QStringLiteral("engine.lock")).toStdU16String()));
    if (!attempt) {
        log.w(kApp, QStringLiteral("блокировка копии: ") + QString::fromStdString(attempt.error().text()));
        return true;
    }
    // The one outcome that returns false: another holder is proven, not merely suspected.
    if (attempt->heldElsewhere) {
        return false;
    }
    _lockFile = std::move(const_cast<platform::LockAttempt&>(*attempt).lock);
    return true;
}

// ---- resume after an update

bool VpnEngine::_takeResume() {
    if (!_storage.exists(kResume)) {
        return false;
    }
    const auto mark = _storage.readJson(kResume);
    // Removed before its content is judged, so a mark works once at most. A damaged or outdated
    // one cannot come back at the next start.
    _storage.remove(kResume);
    bool wanted = false;
    if (mark && mark->is_object()) {
        const auto connect = mark->find("connect");
        const auto at = mark->find("at");
        if (connect != mark->end() && connect->is_boolean() && connect->get<bool>() && at != mark->end() &&
            at->is_string()) {
            // Text that does not parse gives an invalid date and leaves `wanted` false. Qt reads a
            // time without a zone suffix as local time.
            const QDateTime when =
                QDateTime::fromString(QString::fromStdString(at->get<std::string>()), Qt::ISODateWithMs);
            const QDateTime now = _now().toUTC();
            if (when.isValid()) {
                const qint64 age = when.msecsTo(now);
                // Accepts marks younger than 15 minutes and tolerates a clock set back by up to
                // one minute. A mark of 12:00:00 read at 12:14:59 has age 899000 and counts; at
                // 12:15:00 the age is 900000 and it does not. Read at 11:59:00 the age is -60000,
                // which still passes.
                wanted = age < 15 * 60 * 1000 && age >= -60 * 1000;
            }
        }
    }
    // The second text stands for each refusal, also for a mark that is malformed or has `connect`
    // false, not just for an old one.
    log.i(kUpdate, wanted ? QStringLiteral("после обновления — включаем VPN, как было")
                          : QStringLiteral("старая отметка возобновления — пропускаю"));
    return wanted;
}

// ---- logon guard

std::optional<QString> VpnEngine::_restoreCommand() const {
    if (_settings.startWithWindows) {
        return std::nullopt; // the autostart entry already starts the program at logon
    }
    const QString exe = QCoreApplication::applicationFilePath();
    const QString base = QFileInfo(exe).fileName().toLower();
    // Only the shipped program may be started at logon; test and development hosts never.
    if (base != QStringLiteral("torrelin.exe") && base != QStringLiteral("torrelin")) {
        return std::nullopt;
    }
    // The quotes keep a path with spaces in one piece: on Windows C:/My Apps/torrelin.exe becomes
    // "C:\My Apps\torrelin.exe" --minimized.
    return QStringLiteral("\"") + QDir::toNativeSeparators(exe) + QStringLiteral("\" --minimized");
}

// ---- likely route

std::optional<Profile> VpnEngine::_guessProfile(RouteMode mode) const {
    if (!_sub) {
        return std::nullopt;
    }
    // The chosen country narrows the europe mode alone; for another mode both the candidates and
    // the cache lookup run without it.
    const std::optional<QString> country = mode == RouteMode::europe ? _settings.country : std::nullopt;
    const QList<Profile> list = Selector::candidates(*_sub, mode, country);
    // Order of preference: the cached best among the candidates, then the first candidate, then
    // the first usable profile of the subscription. The cached entry is looked up again by its
    // remarks, so the profile comes from the current subscription data. No measurement is started
    // here.
    if (const auto best = _selector->cachedBest(mode, country, list)) {
        return _sub->byRemarks(best->remarks);
    }
    if (!list.isEmpty()) {
        return list.first();
    }
    // Reached when the mode has no candidate at all: a route of another kind still gives the
    // diagnostics something to test.
    const QList<Profile> usable = _sub->usable();
    return usable.isEmpty() ? std::nullopt : std::optional<Profile>(usable.first());
}

// ---- sign-in on a captive network

QCoro::Task<QString> VpnEngine::_loginNetError(QString message) {
    try {
        // The extra check can only improve the wording. Any status but captive, or an exception
        // from the check, leaves the caller's message as it came.
        const NetCheck check = co_await Probe::checkNetwork(false, false);
        if (check.status == NetStatus::captive) {
            co_return QStringLiteral(
                "Wi-Fi просит войти. Откройте страницу входа сети (метро, кафе, отель), пройдите "
                "её и попробуйте ещё раз.");
        }
    } catch (...) {
        // The original message stands.
    }
    co_return message;
}

// ---- updates

void VpnEngine::_scheduleUpdateChecks() {
    _updateTimer = std::make_unique<QTimer>();
    // The timer starts as a single shot for the first delay and is turned into a periodic one by
    // its own handler. With the default timing the first check comes after 20 seconds and later
    // ones 6 hours apart.
    _updateTimer->setSingleShot(true);
    _updateTimer->setInterval(_timing.updateFirst);
    QObject::connect(_updateTimer.get(), &QTimer::timeout, this, [this] {
        // Leaving here while still in the single-shot stage also means the timer is not armed
        // again.
        if (_closing) {
            return;
        }
        // The engine is passed as a parameter, not captured: a coroutine copies its parameters
        // into its frame, while captures would die with this temporary lambda at the first
        // suspension.
        launch([](VpnEngine* self) -> QCoro::Task<void> { co_await self->_checkUpdate(); }(this),
               QStringLiteral("update"));
        _updateTimer->setSingleShot(false);
        _updateTimer->setInterval(_timing.updatePeriod);
        _updateTimer->start();
    });
    _updateTimer->start();
}

QCoro::Task<std::optional<UpdateInfo>> VpnEngine::_checkUpdate() {
    // No updater is built into this engine yet: the known update (none) stands.
    co_return _update;
}

QCoro::Task<std::optional<UpdateInfo>> VpnEngine::checkUpdate() {
    return _checkUpdate();
}

QCoro::Task<std::optional<QString>> VpnEngine::installUpdate() {
    const auto info = co_await _checkUpdate();
    if (!info) {
        co_return QStringLiteral("У вас последняя версия.");
    }
    co_return QStringLiteral("Не удалось установить обновление. Попробуйте ещё раз.");
}

// ---- diagnostics

QCoro::Task<QList<DiagStep>> VpnEngine::diagnose() {
    QList<DiagStep> steps;
    // Stays set across all the awaits below. The catch-all handler lets no exception past the line
    // that clears it, so a new early exit from this method must clear it too.
    _diagnosing = true;
    const QString tag = QStringLiteral("diag");
    log.i(tag, QStringLiteral("— проверка соединения —"));
    try {
        // Lets connects and disconnects already queued finish, so the rows do not describe a
        // half-made connection. The result is ignored: after 15 seconds the diagnosis goes on
        // regardless.
        co_await _waitIdle(_opChain, std::chrono::seconds(15));
        const NetCheck check = co_await Probe::checkNetwork();
        const NetStatus st = check.status;
        // A jammed network passes this row, since some connection exists; the restriction row
        // below is the one that reports it.
        steps << DiagStep{QStringLiteral("Интернет"), st != NetStatus::offline && st != NetStatus::captive,
                          st == NetStatus::offline ? QStringLiteral("нет сети")
                          : st == NetStatus::captive ? QStringLiteral("закрыт страницей входа Wi-Fi")
                                                     : fmtSeconds(check.elapsed)};
        // This row appears only on a sign of a login page. The second condition covers a portal
        // that was seen while no foreign site answered, though the status is not captive; its
        // wording is therefore a guess, not a statement.
        if (st == NetStatus::captive || (check.portalSeen && !check.foreignOk)) {
            const QString detail =
                st == NetStatus::captive
                    ? QStringLiteral("сеть просит войти — откройте страницу входа и пройдите её")
                    : QStringLiteral("похоже, сеть просит войти — откройте любой сайт в браузере");
            steps << DiagStep{QStringLiteral("Вход в Wi-Fi"), false, detail};
            log.w(tag, QStringLiteral("страница входа в Wi-Fi: ") + check.detail);
        }
        const QString limit = st == NetStatus::offline ? QStringLiteral("не проверить без интернета")
                              : st == NetStatus::jammed
                                  ? QStringLiteral("есть — работаем в режиме «Сложная сеть»")
                              : st == NetStatus::normal ? QStringLiteral("не обнаружено — идём в Европу")
                                                        : QStringLiteral("не проверить до входа в Wi-Fi");
        steps << DiagStep{QStringLiteral("Ограничение связи"), st == NetStatus::normal, limit};

        // The running tunnel is tested only if the phase, the core process and the profile all
        // agree. Otherwise a likely profile stands in: from bypass on a jammed network, from
        // europe in the other cases.
        const auto main = (*_xray)[QStringLiteral("main")];
        const bool live = _connected() && main && main->alive() && _profile;
        const std::optional<Profile> profile =
            live ? _profile : _guessProfile(st == NetStatus::jammed ? RouteMode::bypass : RouteMode::europe);
        const auto ep = profile ? profile->primary() : std::nullopt;
        if (!ep) {
            steps << DiagStep{QStringLiteral("Сервер"), false, QStringLiteral("нет серверов в подписке")};
        } else {
            const auto ms = co_await Probe::tcpPing(ep->host, static_cast<quint16>(ep->port));
            steps << DiagStep{QStringLiteral("Сервер"), ms.has_value(),
                              ms ? QString::number(*ms) + QStringLiteral(" мс")
                                 : QStringLiteral("не отвечает")};
        }

        // Captures nothing and takes the port by value, so it can run as a coroutine against
        // either the main core or a temporary one.
        const auto throughTunnel = [](quint16 port) -> QCoro::Task<QList<DiagStep>> {
            QList<DiagStep> out;
            const HttpProbe probe = co_await Probe::via204(port);
            out << DiagStep{QStringLiteral("Через VPN"), probe.ok,
                            probe.ok ? QStringLiteral("работает · ") + QString::number(probe.ms) +
                                           QStringLiteral(" мс")
                                     : QStringLiteral("нет ответа")};
            std::optional<double> mbps;
            // Without an answer through the tunnel the speed test is skipped, but its row is still
            // added as failed.
            if (probe.ok) {
                mbps = co_await Probe::speedMbps(port);
            }
            out << DiagStep{QStringLiteral("Скорость"), mbps.has_value(),
                            mbps ? QStringLiteral("↓") + fmtMbps(*mbps) : QStringLiteral("не измерить")};
            // QCoro tasks begin running when called, so both lookups are under way before the
            // first await and the wait is about that of the slower one.
            auto directTask = Probe::publicIp();
            auto tunnelTask = Probe::publicIp(port);
            const auto direct = co_await std::move(directTask);
            const auto tunnel = co_await std::move(tunnelTask);
            // Needs both addresses: a failed lookup on either side is reported as not hidden, with
            // a detail telling which case it was.
            const bool hidden = direct && tunnel && *direct != *tunnel;
            const QString masked = Probe::maskIp(tunnel);
            out << DiagStep{QStringLiteral("IP скрыт"), hidden,
                            hidden    ? QStringLiteral("да · виден ") + masked
                            : !tunnel ? QStringLiteral("не проверить")
                            : !direct ? QStringLiteral("виден ") + masked
                                      : QStringLiteral("нет — адрес не меняется")};
            log.i(QStringLiteral("diag"), QStringLiteral("IP: напрямую ") + Probe::maskIp(direct) +
                                              QStringLiteral(", через VPN ") + masked);
            co_return out;
        };
        if (live) {
            steps << co_await throughTunnel(_httpPort);
        } else if (!profile) {
            steps << DiagStep{QStringLiteral("Через VPN"), false, QStringLiteral("нет серверов")};
        } else {
            // With no live connection the same checks run on a port supplied by the selector. An
            // empty result means they did not run, and three failed rows with the same titles take
            // their place.
            const auto lines = co_await _selector->withProbe<QList<DiagStep>>(
                *profile, std::function<QCoro::Task<QList<DiagStep>>(quint16)>(throughTunnel),
                _settings.directDomains);
            if (lines) {
                steps << *lines;
            } else {
                steps << DiagStep{QStringLiteral("Через VPN"), false, QStringLiteral("ядро не запустилось")}
                      << DiagStep{QStringLiteral("Скорость"), false, QStringLiteral("не измерить")}
                      << DiagStep{QStringLiteral("IP скрыт"), false, QStringLiteral("не проверить")};
            }
        }
        const auto version = co_await _xray->version();
        QString shortVersion = QStringLiteral("не найдено");
        if (version) {
            // Shortens the core's version output: "Xray 1.8.4 (extra words)" becomes "Xray 1.8.4".
            // At least one dot is required, so "Xray 25" does not match and the first 40
            // characters are shown instead.
            static const QRegularExpression xrayVersion(QStringLiteral("Xray\\s+(\\d+(?:\\.\\d+)+)"));
            const auto m = xrayVersion.match(*version);
            shortVersion = m.hasMatch() ? QStringLiteral("Xray ") + m.captured(1) : version->left(40);
        }
        steps << DiagStep{QStringLiteral("Ядро"), version.has_value(), shortVersion};
        // `std::as_const` keeps the loop from detaching the shared list. The rows are logged only
        // here, so after an exception the log holds the error without them.
        for (const DiagStep& s : std::as_const(steps)) {
            log.i(tag, (s.ok ? QStringLiteral("✓") : QStringLiteral("✗")) + QStringLiteral(" ") + s.title +
                           QStringLiteral(": ") + s.detail);
        }
    } catch (...) {
        log.e(tag, errorText(std::current_exception()));
        // Rows gathered before the exception stay in the list; this one is added after them.
        steps << DiagStep{QStringLiteral("Проверка"), false, QStringLiteral("ошибка — см. журнал")};
    }
    _diagnosing = false;
    co_return steps;
}

} // namespace torrelin
