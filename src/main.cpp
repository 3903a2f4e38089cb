#include "app/headless.h"
#include "app/pushbridge.h"
#include "app/shell.h"
#include "app/startup.h"
#include "core/base/async.h"
#include "core/base/startclock.h"
#include "platform/platform.h"
#include "runner/runner.h"
#include "ui/program.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEvent>
#include <QIcon>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

// The one place where the program chooses its real collaborators: the operating-system layer,
// the data directory and the build settings are picked here and handed down; tests build the
// same objects over fixtures.
namespace {

// Start-up time up to the first painted frame, for the README's figure: printed once as a
// debug line.
class FirstFrame : public QObject {
public:
    explicit FirstFrame(const QElapsedTimer& since, QObject* parent) : QObject(parent), _since(since) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !_seen) {
            _seen = true;
            // After this event the frame is painted and flushed.
            QTimer::singleShot(0, this, [this] {
                torrelin::startclock::end("first paint");
                qDebug().noquote() << QStringLiteral("first frame: %1 ms").arg(_since.elapsed());
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer& _since;
    bool _seen = false;
};

int runHeadless(int argc, char** argv, const torrelin::HeadlessArgs& args) {
    using namespace torrelin;
    QCoreApplication app(argc, argv);
    if (args.error) {
        QTextStream(stderr) << *args.error << "\n";
        return headlessexit::usage;
    }
    const auto layer = platform::systemPlatform();
    HeadlessProgram program(ProgramSetup::system(*layer, BuildSettings::defaults()), args.options,
                            [](const QString& line) {
                                QTextStream out(stdout);
                                out << line << "\n";
                                out.flush();
                            });
    if (!program.start()) {
        return headlessexit::fatal;
    }
    runner::watchSessionEnd(app, *layer, [&program] { program.interrupt(); });
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    using namespace torrelin;
    QElapsedTimer sinceStart;
    sinceStart.start();
    startclock::begin();
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    const HeadlessArgs headless = HeadlessArgs::parse(args);
    if (headless.headless) {
        return runHeadless(argc, argv, headless);
    }
    runner::prepareHighDpi();
    QApplication app(argc, argv);
    startclock::mark("application");
    // The window closes to the tray; only the orderly exit ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    initShellResources();
    QApplication::setWindowIcon(pngIcon(QStringLiteral(":/icons/torrelin.png")));
    const auto layer = platform::systemPlatform();
    ProgramSetup setup = ProgramSetup::system(*layer, BuildSettings::defaults());
    const BuildSettings build = setup.build;
    startclock::mark("data folder, log and device");

    // The theme, fonts and menus first: nothing is drawn before the application wears them.
    prepareInterface();
    startclock::mark("theme and fonts");
    StartupHooks hooks = interfaceHooks(build);
    hooks.makeRoot = [&sinceStart, makeRoot = hooks.makeRoot](AppController& controller) -> QWidget* {
        QWidget* root = makeRoot(controller);
        root->installEventFilter(new FirstFrame(sinceStart, root));
        return root;
    };
    hooks.makePush = [build](UiPrefs& prefs, std::function<void(const QString&)> open) {
        return createPushBridge(prefs, std::move(open), AppApiSettings::fromBuild(build));
    };
    Startup startup(std::move(setup), args, std::move(hooks));
    runner::watchSessionEnd(app, *layer, [&startup] { startup.exitApp(); });
    QTimer::singleShot(0, &startup, [&startup] { launch(startup.run(), QStringLiteral("startup")); });
    return app.exec();
}
