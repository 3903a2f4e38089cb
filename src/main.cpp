#include "app/headless.h"
#include "app/startup.h"
#include "platform/platform.h"
#include "runner/runner.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

// The one place where the program chooses its real collaborators: the operating-system layer,
// the data directory and the build settings are picked here and handed down; tests build the
// same objects over fixtures.
namespace {

int runHeadless(int argc, char** argv, const torrelin::HeadlessArgs& args) {
    using namespace torrelin;
    QCoreApplication app(argc, argv);
    if (args.error) {
        QTextStream(stderr) << *args.error << "\n";
        return headlessexit::usage;
    }
    const auto layer = platform::systemPlatform();
    HeadlessProgram program(ProgramSetup::system(*layer), args.options, [](const QString& line) {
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
    const auto layer = platform::systemPlatform();
    const ProgramSetup setup = ProgramSetup::system(*layer);
    QTextStream(stdout) << setup.build.userAgent << "\nThe window is not built yet; try --headless.\n";
    return 0;
}
