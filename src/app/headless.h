#pragma once

#include "app/controller.h"
#include "app/startup.h"
#include "core/base/engineapi.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace torrelin {

// How a run without window or tray ends: the phase it waits for and how long at most.
struct HeadlessOptions {
    std::optional<VpnPhase> until;
    std::chrono::milliseconds bound{60'000};
    std::chrono::milliseconds shutdownLimit{6000};
};

// Exit codes of a run without window.
namespace headlessexit {
inline constexpr int done = 0;       // the awaited phase came, or an orderly stop without one
inline constexpr int fatal = 1;      // the engine could not be made
inline constexpr int usage = 2;      // the command line was not understood
inline constexpr int notReached = 3; // the bound passed, or a stop came, before the phase
} // namespace headlessexit

// "--headless", "--until PHASE" and "--until-timeout SECONDS" from the argument list.
struct HeadlessArgs {
    bool headless = false;
    HeadlessOptions options;
    std::optional<QString> error; // set when the list is malformed

    static HeadlessArgs parse(const QStringList& args);
};

// The phase spelled as its name ("protected", "noAccount"); case-insensitive.
std::optional<VpnPhase> phaseByName(const QString& name);

// One line per published state: "phase=… route=… mode=… error=…", "-" for absent values. The
// error comes last: its text may hold blanks.
QString headlessLine(const ConnState& state);

// The engine and controller for automation and servers: every published state is printed,
// an account that is ready is connected, and the run ends orderly (engine shutdown within its
// limit, so the system proxy is given back) on `stop`, when the awaited phase comes, or when
// the bound passes without it.
class HeadlessRun : public QObject {
    Q_OBJECT
public:
    using Print = std::function<void(const QString& line)>;
    using Exit = std::function<void(int code)>;

    HeadlessRun(VpnEngineApi& engine, AppController& controller, HeadlessOptions options, Print print,
                Exit exit, QObject* parent = nullptr);

    void start();
    // Orderly exit; only the first call counts.
    void stop(int code);
    // A stop asked from outside (a signal): succeeds only when no phase was awaited.
    void interrupt() { stop(_o.until ? headlessexit::notReached : headlessexit::done); }

    bool stopping() const { return _stopping; }

private:
    void _onState(const ConnState& state);
    QCoro::Task<void> _run();
    QCoro::Task<void> _shutdown(int code);

    VpnEngineApi& _engine;
    AppController& _controller;
    HeadlessOptions _o;
    Print _print;
    Exit _exit;
    QTimer _bound;
    std::optional<QString> _lastLine;
    bool _stopping = false;
    bool _exited = false;
};

// The run without a window as the program starts it: the engine start-up would choose, the
// controller over it (no push, no autostart), and the run that prints and ends it.
class HeadlessProgram {
public:
    HeadlessProgram(ProgramSetup setup, HeadlessOptions options, HeadlessRun::Print print,
                    HeadlessRun::Exit exit = {});
    ~HeadlessProgram();

    // False when there is no engine to run; the reason went to the debug output.
    bool start();
    // SIGINT, SIGTERM: the orderly exit.
    void interrupt();

    AppController* controller() const { return _controller.get(); }

private:
    ProgramSetup _setup;
    HeadlessOptions _options;
    HeadlessRun::Print _print;
    HeadlessRun::Exit _exit;
    std::unique_ptr<VpnEngineApi> _engine;
    std::unique_ptr<AppController> _controller;
    std::unique_ptr<HeadlessRun> _run;
};

} // namespace torrelin
