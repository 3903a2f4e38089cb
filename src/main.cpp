#include "core/base/buildsettings.h"
#include "core/base/deviceinfo.h"
#include "core/base/log.h"
#include "core/base/storage.h"
#include "core/network/probe.h"
#include "core/proxy/xrayrunner.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QTextStream>

// The one place where the program chooses its real collaborators: the operating-system layer,
// the data directory and the build settings are picked here and handed down; tests build the
// same objects over fixtures. Start-up wiring grows here as the engine and the window arrive;
// for now the program prepares its data directory and log, says what it is and how it
// identifies this device, and exits.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    using namespace torrelin;

    const auto layer = platform::systemPlatform();
    const BuildSettings settings =
        BuildSettings::defaults().withSystem(QString::fromStdString(layer->systemWord()));
    Probe::setSettings(ProbeSettings::fromBuild(settings));
    Storage storage(QString::fromStdU16String(layer->dataDirectory().u16string()));
    storage.ensure();
    torrelin::log.attach(storage.logsDir());
    torrelin::log.i(QStringLiteral("app"), QStringLiteral("старт ") + settings.userAgent);
    const DeviceInfo device = DeviceInfo::detect(*layer, settings.userAgent);
    const QString corePath = XrayRunner::defaultXrayPath(QString::fromStdString(layer->coreExecutableName()));

    QTextStream out(stdout);
    out << settings.userAgent << "\n"
        << "data directory: " << storage.baseDir() << "\n"
        << "settings: " << QString::fromStdString(storage.loadSettings().toJson().dump()) << "\n"
        << "log: " << torrelin::log.filePath() << "\n"
        << "core: " << corePath << "\n"
        << "device: " << device.shortHwid() << ", " << device.os << ", " << device.model << "\n"
        << "The window, the engine and the tray are not built yet.\n";
    return 0;
}
