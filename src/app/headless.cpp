/*
 * Runs the engine without a window: reads the command line, prints states, connects an idle
 * account and ends with an exit code. HeadlessProgram builds the engine, the controller over it
 * and the HeadlessRun over both. Published states arrive in `_onState`, which prints them and
 * calls `stop` on the awaited phase; the timer and `interrupt` lead to `stop` as well. `stop`
 * starts `_shutdown`, which gives the engine limited time to finish and then calls the exit
 * callback.
 */
#include "app/headless.h"

#include "core/base/async.h"

#include <QCoreApplication>
#include <QDebug>

namespace torrelin {

namespace {

constexpr VpnPhase kPhases[] = {VpnPhase::noAccount,  VpnPhase::ready,       VpnPhase::connecting,
                                VpnPhase::protected_, VpnPhase::bypass,      VpnPhase::error,
                                VpnPhase::expired,    VpnPhase::deleted,     VpnPhase::keyReset,
                                VpnPhase::trialUsed,  VpnPhase::deviceLimit, VpnPhase::freeOver};

QString orDash(const std::optional<QString>& value) {
    return value && !value->isEmpty() ? *value : QStringLiteral("-");
}

} // namespace

std::optional<VpnPhase> phaseByName(const QString& name) {
    for (VpnPhase phase : kPhases) {
        if (name.compare(torrelin::name(phase), Qt::CaseInsensitive) == 0) {
            return phase;
        }
    }
    return std::nullopt;
}

// Unknown arguments are passed over without an error. Parsing goes on after a bad value, so of
// several errors the last one is kept.
HeadlessArgs HeadlessArgs::parse(const QStringList& args) {
    HeadlessArgs parsed;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (arg == u"--headless") {
            parsed.headless = true;
        } else if (arg == u"--until" || arg == u"--until-timeout") {
            if (i + 1 >= args.size()) {
                parsed.error = arg + QStringLiteral(": нет значения");
                continue;
            }
            // The next argument is taken as the value whatever it looks like: `--until --headless`
            // reads `--headless` as a phase name and leaves headless mode off.
            const QString& value = args.at(++i);
            if (arg == u"--until") {
                parsed.options.until = phaseByName(value);
                if (!parsed.options.until) {
                    parsed.error =
                        QStringLiteral("--until: неизвестная фаза «") + value + QStringLiteral("»");
                }
            } else {
                bool ok = false;
                const double seconds = value.toDouble(&ok);
                if (!ok || seconds <= 0) {
                    parsed.error = QStringLiteral("--until-timeout: нужно число секунд больше нуля");
                } else {
                    // Fractions count down to the millisecond: "1.5" gives 1500 ms.
                    parsed.options.bound = std::chrono::milliseconds(qRound64(seconds * 1000));
                }
            }
        }
    }
    return parsed;
}

QString headlessLine(const ConnState& state) {
    QString error = QStringLiteral("-");
    // A title or text is printed in other phases too, but the kind only in the error phase.
    if (state.phase == VpnPhase::error || state.errorTitle || state.errorText) {
        QStringList parts;
        if (state.phase == VpnPhase::error) {
            parts << name(state.errorKind) + u':';
        }
        if (state.errorTitle && !state.errorTitle->isEmpty()) {
            parts << *state.errorTitle;
        }
        if (state.errorText && !state.errorText->isEmpty()) {
            // Kind and title make two parts, giving "kind: title — text"; after a single part the
            // text follows with just a blank.
            parts << (parts.size() > 1 ? QStringLiteral("— ") : QString()) + *state.errorText;
        }
        error = parts.join(u' ');
    }
    return QStringLiteral("phase=") + name(state.phase) + QStringLiteral(" route=") + orDash(state.route) +
           QStringLiteral(" mode=") + (state.mode ? name(*state.mode) : QStringLiteral("-")) +
           QStringLiteral(" error=") + error;
}

HeadlessRun::HeadlessRun(VpnEngineApi& engine, AppController& controller, HeadlessOptions options,
                         Print print, Exit exit, QObject* parent)
    : QObject(parent), _engine(engine), _controller(controller), _o(options), _print(std::move(print)),
      _exit(std::move(exit)) {
    if (!_exit) {
        // Posted: the phase may already be reached before the event loop runs, and an exit
        // asked for then would be lost.
        _exit = [](int code) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
        };
    }
    _bound.setSingleShot(true);
    QObject::connect(&_bound, &QTimer::timeout, this, [this] {
        qDebug().noquote() << "headless: фаза не наступила за отведённое время";
        stop(headlessexit::notReached);
    });
}

void HeadlessRun::start() {
    // Connected before `_run` starts, so that states published during init are printed as well.
    QObject::connect(&_engine, &VpnEngineApi::changed, this, &HeadlessRun::_onState);
    if (_o.until) {
        // The bound includes the time init takes. Without an awaited phase no timer runs, and the
        // run lasts until it is stopped.
        _bound.start(_o.bound);
    }
    launch(_run(), QStringLiteral("headless"));
}

void HeadlessRun::_onState(const ConnState& state) {
    // States published during shutdown are still printed, since `_exited` is set only at its end.
    if (_exited) {
        return;
    }
    // A state that differs only in what this line leaves out (checklist, speed) adds nothing.
    const QString line = headlessLine(state);
    if (line != _lastLine) {
        _lastLine = line;
        _print(line);
    }
    if (_o.until && state.phase == *_o.until && !_stopping) {
        stop(headlessexit::done);
    }
}

QCoro::Task<void> HeadlessRun::_run() {
    co_await _controller.init();
    // A stop may come while init is awaited; going on would open a connection during the shutdown.
    if (_stopping) {
        co_return;
    }
    _engine.clearLeftovers(); // no frame to wait for
    if (const auto error = _controller.status().engineError()) {
        qDebug().noquote() << "headless: engine.init failed:" << *error;
    }
    // Passed in by hand in case the engine published nothing during init; if it did, the
    // comparison with `_lastLine` drops the repeat. This call can itself stop the run, hence the
    // `_stopping` test below.
    _onState(_engine.state());
    // Without a window nobody presses the button: a signed-in, idle engine is connected.
    if (!_stopping && _engine.state().phase == VpnPhase::ready) {
        co_await _controller.connection().connect();
    }
}

void HeadlessRun::stop(int code) {
    if (_stopping) {
        return;
    }
    // From here the exit code is settled: an awaited phase that turns up during shutdown no longer
    // changes it.
    _stopping = true;
    _bound.stop();
    launch(_shutdown(code), QStringLiteral("headless shutdown"));
}

QCoro::Task<void> HeadlessRun::_shutdown(int code) {
    // Whichever comes first: the engine has given the proxy back, or its time is up.
    auto done = std::make_shared<Latch>();
    // Engine and latch are parameters because the coroutine frame copies those, while captures
    // would die with the lambda. The latch is shared because this coroutine may still be running
    // when `_shutdown` has given up waiting and returned.
    auto shutdown = [](VpnEngineApi* engine, std::shared_ptr<Latch> latch) -> QCoro::Task<void> {
        try {
            co_await engine->shutdown();
        } catch (const std::exception& e) {
            qDebug().noquote() << "engine shutdown failed:" << e.what();
        }
        // Reached after a caught exception too, so a failed shutdown ends the wait at once instead
        // of using up the limit.
        latch->open();
    };
    launch(shutdown(&_engine, done), QStringLiteral("engine shutdown"));
    if (!co_await done->wait(_o.shutdownLimit)) {
        qDebug().noquote() << "engine shutdown failed: не уложились в срок";
    }
    // The code given to `stop` is used even when the engine's shutdown failed or ran out of time.
    _exited = true;
    _exit(code);
}

HeadlessProgram::HeadlessProgram(ProgramSetup setup, HeadlessOptions options, HeadlessRun::Print print,
                                 HeadlessRun::Exit exit)
    : _setup(std::move(setup)), _options(options), _print(std::move(print)), _exit(std::move(exit)) {}

HeadlessProgram::~HeadlessProgram() {
    // The run and the controller hold references to the engine: they go first.
    _run.reset();
    _controller.reset();
    _engine.reset();
}

bool HeadlessProgram::start() {
    EngineChoice choice = chooseEngine(_setup);
    if (!choice.engine) {
        return false;
    }
    _engine = std::move(choice.engine);
    AppController::Options o;
    o.demo = choice.demo.has_value();
    // A demo engine gets neither the saved preferences nor the service.
    if (!o.demo) {
        o.prefs = std::make_shared<UiPrefs>(UiPrefs::load(UiPrefs::defaultPath(_setup.dataDir)));
        o.service = _setup.service;
    }
    o.device = _setup.device;
    o.build = _setup.build;
    o.env = _setup.env;
    _controller = std::make_unique<AppController>(*_engine, std::move(o));
    _run = std::make_unique<HeadlessRun>(*_engine, *_controller, _options, _print, _exit);
    _run->start();
    return true;
}

void HeadlessProgram::interrupt() {
    // Before a successful `start` there is no run, and the request does nothing.
    if (_run) {
        _run->interrupt();
    }
}

} // namespace torrelin
