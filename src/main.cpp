#include "core/base/buildsettings.h"
#include "core/base/deviceinfo.h"
#include "core/base/log.h"
#include "core/base/storage.h"

#include <QCoreApplication>
#include <QTextStream>

// Start-up wiring grows here as the engine and the window arrive; for now the program
// prepares its data directory and log, says what it is and how it identifies this device,
// and exits.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    using namespace torrelin;
    const auto& settings = BuildSettings::defaults();
    Storage storage;
    storage.ensure();
    torrelin::log.attach(storage.logsDir());
    torrelin::log.i(QStringLiteral("app"), QStringLiteral("старт ") + settings.userAgent);
    QTextStream out(stdout);
    out << settings.userAgent << "\n"
        << "data directory: " << storage.baseDir() << "\n"
        << "settings: " << QString::fromStdString(storage.loadSettings().toJson().dump()) << "\n"
        << "log: " << torrelin::log.filePath() << "\n"
        << "device: " << DeviceInfo::detect().shortHwid() << ", " << DeviceInfo::detect().os << ", "
        << DeviceInfo::detect().model << "\n"
        << "The window, the engine and the tray are not built yet.\n";
    return 0;
}
