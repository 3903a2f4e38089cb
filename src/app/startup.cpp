#include "app/startup.h"

#include "app/serviceadapters.h"
#include "core/base/log.h"
#include "core/base/storage.h"
#include "core/base/text.h"
#include "core/engine/engine.h"
#include "core/network/probe.h"
#include "core/service/appapi.h"

#include <QDebug>

#include <exception>

namespace torrelin {

LaunchArgs LaunchArgs::parse(const QStringList& args) {
    LaunchArgs parsed;
    for (const QString& arg : args) {
        if (arg == u"--minimized") {
            parsed.minimized = true;
        } else if (arg == u"--updated") {
            parsed.updated = true;
        } else if (!parsed.link && arg.toLower().startsWith(u"torrelin:")) {
            parsed.link = arg;
        }
    }
    return parsed;
}

bool demoRequested(const QString& value) {
    return !trimBlanks(value).isEmpty();
}

ProgramSetup ProgramSetup::system(platform::Platform& os) {
    ProgramSetup setup;
    setup.os = &os;
    setup.build = BuildSettings::defaults().withSystem(QString::fromStdString(os.systemWord()));
    setup.dataDir = QString::fromStdU16String(os.dataDirectory().u16string());
    setup.env = [](const QString& name) { return qEnvironmentVariable(name.toUtf8().constData()); };
    Probe::setSettings(ProbeSettings::fromBuild(setup.build));
    Storage storage(setup.dataDir);
    storage.ensure();
    torrelin::log.attach(storage.logsDir());
    torrelin::log.i(QStringLiteral("app"), QStringLiteral("старт ") + setup.build.userAgent);
    setup.device = DeviceInfo::detect(os, setup.build.userAgent);
    setup.service = std::make_shared<AppApiService>(setup.device, AppApiSettings::fromBuild(setup.build));
    platform::Platform* layer = &os;
    const DeviceInfo device = setup.device;
    setup.createEngine = [layer, device]() -> std::unique_ptr<VpnEngineApi> {
        EngineSetup engine = EngineSetup::defaults(*layer);
        engine.device = device;
        return torrelin::createEngine(std::move(engine));
    };
    return setup;
}

EngineChoice chooseEngine(const ProgramSetup& setup) {
    EngineChoice choice;
    const QString demo = setup.env ? setup.env(QStringLiteral("TORRELIN_DEMO")) : QString();
    if (demoRequested(demo)) {
        choice.demo = DemoScenario::parse(demo, setup.build);
        choice.engine = choice.demo->createEngine(setup.build);
        return choice;
    }
    try {
        if (!setup.createEngine) {
            throw std::runtime_error("no engine");
        }
        choice.engine = setup.createEngine();
    } catch (const std::exception& e) {
        choice.error = QString::fromUtf8(e.what());
    } catch (...) {
        choice.error = QStringLiteral("неизвестная ошибка");
    }
    if (choice.error) {
        // The stack is not available from a caught exception in portable C++; the text is.
        qDebug().noquote() << "createEngine failed: " + *choice.error;
        choice.engine.reset();
    }
    return choice;
}

} // namespace torrelin
