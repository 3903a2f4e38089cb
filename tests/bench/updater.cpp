// The installer streams to disk through the digest: memory stays flat whatever its size.
// Prints the time and the growth of peak resident memory for one large verified download
// from a loopback HTTPS host.
#include "core/service/updater.h"
#include "support/fakeplatform.h"

#include "support/async.h"
#include "support/fakeupdates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

using namespace torrelin;
using namespace torrelin::test;

namespace {

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // This is a high-water mark that never falls, so the difference of two readings shows only
    // growth beyond the earlier peak. Linux reports it in KiB.
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The optional argument is in MiB: the default 200 gives 209 715 200 bytes. Text that is no
    // number reads as 0.
    const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 200) * 1024 * 1024;
    QTemporaryDir temp;
    FakeUpdates hosts;
    const auto installer = hosts.serveInstaller(FakeUpdates::Host::site, QStringLiteral("/big.exe"), size);
    platform::FakePlatform os;
    Updater updater(os, hosts.settings(temp.filePath(QStringLiteral("Torrelin-update"))));
    const auto [info, reason] =
        updater.parseUpdateManifest(FakeUpdates::manifest(QStringLiteral("9.9.9"), installer));
    if (!info) {
        std::fprintf(stderr, "manifest refused: %s\n", qPrintable(reason));
        return 1;
    }

    // Setting the variable is enough, even to an empty value. The trace prints during the
    // download, so its cost is part of the measured time.
    if (qEnvironmentVariableIsSet("BENCH_TRACE")) {
        updater.onProgress = [](double value) { std::printf("%.3f %ld\n", value, peakRssKb()); };
    }
    // Read after the host, the updater and the manifest are set up, so their memory is not counted
    // as growth.
    const long before = peakRssKb();
    QElapsedTimer watch;
    watch.start();
    const auto [path, error] = runTask(updater.download(*info), std::chrono::minutes(10));
    // Taken before the result is checked or printed. Milliseconds are divided by 1000 below for
    // the rate: 200 MiB in 400 ms is 500 MiB/s.
    const qint64 ms = watch.elapsed();
    if (!path) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(error.value_or(QString())));
        return 1;
    }
    std::printf("verified download of %lld MiB: %lld ms (%.0f MiB/s), peak RSS %ld -> %ld KiB (+%ld KiB)\n",
                size / (1024 * 1024), ms, double(size) / (1024 * 1024) / (double(ms) / 1000), before,
                peakRssKb(), peakRssKb() - before);
    return 0;
}
