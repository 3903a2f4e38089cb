// Times parsing and classifying large subscriptions in both body forms.
// Not a test: it prints median figures for the README's performance table.

#include "bench/parseinput.h"
#include "core/subscription/sharelinks.h"
#include "core/subscription/subparser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace torrelin;

namespace {

// An odd count gives ms[ms.size() / 2] a true middle: 9 / 2 is 4, the fifth sorted time, with four
// on either side. It must stay above zero, because front() and back() are read without an
// emptiness check.
constexpr int kRuns = 9;

// Full configurations the way services ship them: routing, DNS, a balancer now and then.
QString configSubscription(int entries) {
    Json all = Json::array();
    for (int i = 0; i < entries; ++i) {
        const std::string host = "cfg" + std::to_string(i) + ".example.net";
        // Json takes a braced list for an object only when each element is a pair that starts with
        // a string, and for an array otherwise: "servers" with its two addresses becomes an array
        // of two strings. Json::array spells the kind out where the elements are objects.
        Json config = {
            {"remarks", std::string(bench::kFlags[i % 8]) + " Конфиг " + std::to_string(i)},
            {"log", {{"loglevel", "warning"}}},
            {"dns", {{"servers", {"1.1.1.1", "8.8.8.8"}}}},
            {"inbounds",
             Json::array(
                 {{{"tag", "socks"}, {"protocol", "socks"}, {"listen", "127.0.0.1"}, {"port", 10808}},
                  {{"tag", "http"}, {"protocol", "http"}, {"listen", "127.0.0.1"}, {"port", 10809}}})},
            {"outbounds",
             Json::array(
                 {{{"tag", "proxy"},
                   {"protocol", "vless"},
                   {"settings",
                    {{"vnext",
                      Json::array({{{"address", host},
                                    {"port", 443},
                                    {"users", Json::array({{{"id", "uuid"}, {"encryption", "none"}}})}}})}}},
                   {"streamSettings",
                    {{"network", "tcp"},
                     {"security", "reality"},
                     {"realitySettings", {{"serverName", "www.example.com"}, {"publicKey", "key"}}}}}},
                  {{"tag", "ru-exit"},
                   {"protocol", "vless"},
                   {"settings",
                    {{"vnext", Json::array({{{"address", "exit.example.net"}, {"port", 443}}})}}}},
                  {{"tag", "direct"}, {"protocol", "freedom"}},
                  {{"tag", "block"}, {"protocol", "blackhole"}}})},
            {"routing",
             {{"domainStrategy", "IPIfNonMatch"},
              {"rules",
               Json::array({{{"type", "field"}, {"ip", {"geoip:private"}}, {"outboundTag", "direct"}},
                            {{"type", "field"}, {"domain", {"geosite:ru"}}, {"outboundTag", "ru-exit"}},
                            {{"type", "field"}, {"port", "0-65535"}, {"outboundTag", "proxy"}}})}}}};
        // Entries 0, 100, 200 and so on get a balancer, so 2000 entries hold 20. Its selector
        // names the tag of the first outbound above.
        if (i % 100 == 0) {
            config["routing"]["balancers"] = Json::array({{{"tag", "best"}, {"selector", {"proxy"}}}});
        }
        all.push_back(std::move(config));
    }
    // dump() gives UTF-8 and fromStdString() reads UTF-8, so the flags and Cyrillic names come
    // through unchanged.
    return QString::fromStdString(all.dump());
}

// Only the share-link reader, to tell its share of the link-list figure from the parser's.
void measureLinkReader(const QString& body) {
    // Split once, before any timer starts, so the runs time linkToConfig and the loop around it
    // but no line splitting.
    const auto lines = body.split(QLatin1Char('\n'));
    std::vector<double> ms;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        // Counting the links read gives every result a use and shows when the reader refuses the
        // whole list, which would otherwise pass for a very fast run.
        qsizetype read = 0;
        for (const auto& line : lines) {
            read += linkToConfig(line) ? 1 : 0;
        }
        // The clock is read before the printf below, so console output stays out of the figure. 2
        // 500 000 ns become 2.5 ms.
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (read == 0) {
            std::printf("no link was read\n");
        }
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s %35s  median %7.1f ms  min %7.1f ms  max %7.1f ms\n", "  of which linkToConfig alone",
                "", ms[ms.size() / 2], ms.front(), ms.back());
}

// CPU time of this thread: on a machine shared with other builds the wall time mostly
// measures the wait for a core, so both are printed.
double threadCpuMs() {
    // This clock advances only while the calling thread runs, so work handed to other threads
    // would not show. Only the difference between two readings means anything.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // Both parts become double milliseconds: 2 s and 500 000 000 ns give 2000 + 500 = 2500.
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Parses the same body afresh in each run and keeps wall and CPU times side by side, one of each
// per run, until they are sorted for printing.
void measure(const char* label, const QString& body) {
    std::vector<double> ms;
    std::vector<double> cpu;
    qsizetype profiles = 0;
    qsizetype usable = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        // The CPU reading starts after the wall timer and ends before it, so the wall span
        // encloses the CPU span.
        const double cpu0 = threadCpuMs();
        const auto sub = parseSubscription(body, {}, QDateTime::currentDateTime());
        cpu.push_back(threadCpuMs() - cpu0);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Both clocks have stopped by now, so usable() is not timed, nor is the release of sub at
        // the end of the iteration. The input never changes, so the last run's counts are the ones
        // printed.
        profiles = sub.profiles.size();
        usable = sub.usable().size();
    }
    // The two lists are sorted apart, so the wall median and the CPU median may come from
    // different runs.
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    // The size is that of the UTF-8 bytes, not of the UTF-16 units QString counts: a Cyrillic
    // letter is one unit but two bytes. The casts match %lld whatever type qsizetype is on the
    // platform.
    std::printf("%-34s %7.1f KiB  profiles %6lld (usable %6lld)  median %7.1f ms  min %7.1f ms  max %7.1f ms"
                "  cpu median %7.1f ms  min %7.1f ms\n",
                label, double(body.toUtf8().size()) / 1024.0, static_cast<long long>(profiles),
                static_cast<long long>(usable), ms[ms.size() / 2], ms.front(), ms.back(), cpu[cpu.size() / 2],
                cpu.front());
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // "--write-input FILE" saves the 10 000-line list instead, for subinspect and the like.
    const QStringList args = QCoreApplication::arguments();
    // The program name counts as an argument, hence 3. Any other command line, the flag without a
    // file included, runs the benchmark.
    if (args.size() == 3 && args[1] == QLatin1String("--write-input")) {
        QFile file(args[2]);
        const QByteArray bytes = bench::linkSubscription(10000).toUtf8();
        // && binds tighter than ?:, so the exit code is 0 only if the file opened and write() took
        // every byte.
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? 0 : 1;
    }
    std::printf("parse + classify, %d runs each\n", kRuns);
    const QString links = bench::linkSubscription(10000);
    measure("10000-line share-link list", links);
    // Takes the very list measured above, so its time can be set against that figure.
    measureLinkReader(links);
    // Base64 is plain ASCII, so fromLatin1 loses nothing; the body grows by about a third, four
    // characters for three bytes.
    measure("same list in base64", QString::fromLatin1(links.toUtf8().toBase64()));
    measure("2000-entry full-config JSON", configSubscription(2000));
    return 0;
}
