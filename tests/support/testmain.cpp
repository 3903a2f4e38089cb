/*
 * Collects the test suites linked into one executable and runs the one named on the command line.
 * registerSuite files each suite in a shared map under a name derived from its source path, and
 * this must happen before runSuites looks it up. The chosen name is kept so that suiteArguments
 * can report it while the suite runs.
 */
#include "support/testmain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace torrelin::test {
namespace {

// Built on first use, so registrations made during static initialization find the map ready,
// whatever order the source files are initialized in.
std::map<std::string, SuiteRun>& suites() {
    static std::map<std::string, SuiteRun> all;
    return all;
}

// "/…/tests/unit/sysproxy.cpp" → "unit_sysproxy", the name CTest knows the suite by.
std::string& runningSuite() {
    static std::string name;
    return name;
}

std::string suiteName(const char* file) {
    std::string path(file);
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    const auto slash = path.rfind('/');
    std::string stem = path.substr(slash == std::string::npos ? 0 : slash + 1);
    stem = stem.substr(0, stem.rfind('.'));
    std::string folder;
    // For "tests/unit/sysproxy.cpp" `slash` is 10 and `before` is 5, so the folder is the four
    // characters from 6 on. The test for `slash > 0` keeps `slash - 1` from wrapping; a bare file
    // name yields the stem alone.
    if (slash != std::string::npos && slash > 0) {
        const auto before = path.rfind('/', slash - 1);
        folder = path.substr(before == std::string::npos ? 0 : before + 1,
                             slash - (before == std::string::npos ? 0 : before + 1));
    }
    return folder.empty() ? stem : folder + "_" + stem;
}

} // namespace

bool registerSuite(const char* file, SuiteRun run) {
    // emplace leaves an existing entry untouched, so a name clash shows up here and stops the
    // program instead of silently dropping a suite.
    const auto [it, added] = suites().emplace(suiteName(file), run);
    if (!added) {
        std::fprintf(stderr, "two suites named %s\n", it->first.c_str());
        std::abort();
    }
    return true;
}

QStringList suiteArguments() {
    // The name is empty when a one-suite program was started without it, as that path records
    // nothing.
    if (runningSuite().empty()) {
        return {};
    }
    return {QString::fromStdString(runningSuite())};
}

int runSuites(int argc, char** argv) {
    // A program of one suite (a benchmark) takes QtTest's options directly.
    if (suites().size() == 1 && (argc < 2 || argv[1] != suites().begin()->first)) {
        return suites().begin()->second(argc, argv);
    }
    // A requested list goes to stdout with exit code 0, a usage error to stderr with 2, so a
    // script reading stdout gets only names.
    if (argc < 2 || argv[1][0] == '-') {
        const bool listing = argc >= 2 && std::strcmp(argv[1], "--list") == 0;
        std::FILE* out = listing ? stdout : stderr;
        if (!listing) {
            std::fprintf(out, "usage: %s SUITE [QtTest options]; the suites:\n", argv[0]);
        }
        for (const auto& [name, run] : suites()) {
            std::fprintf(out, "%s\n", name.c_str());
        }
        return listing ? 0 : 2;
    }
    const auto found = suites().find(argv[1]);
    if (found == suites().end()) {
        std::fprintf(stderr, "%s: no suite named %s (--list names them)\n", argv[0], argv[1]);
        return 2;
    }
    // The suite sees the executable's name first and its own options after it.
    runningSuite() = found->first;
    // `prog unit_a -v2` turns from three arguments into two, `prog -v2`. This overwrites the
    // suite's name in argv, so the lookup has to come first.
    argv[1] = argv[0];
    return found->second(argc - 1, argv + 1);
}

} // namespace torrelin::test
