#pragma once

// Every test file is one suite; the suites of a folder share one executable (tests_unit,
// tests_integration, tests_ui), which runs the suite named by its first argument
// ("tests_unit unit_foo -functions"). Most suites need only a QCoreApplication; suites that
// draw take TORRELIN_GUI_TEST_MAIN.
#include "support/metatypes.h"

#include <QApplication>
// QCOMPARE weighs a qfloat16 overload for every pair, which a JSON value can only be measured
// against when the type is complete (the whole QtTest module used to bring it).
#include <QCoreApplication>
#include <QFloat16>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <nlohmann/json.hpp>

// QCOMPARE prints JSON values as their text. Without this printer QTest looks for a QDebug
// operator a value converts to, and on Windows meets the one for the incomplete MSG type.
namespace nlohmann {
inline char* toString(const ordered_json& value) {
    return qstrdup(value.dump().c_str());
}
} // namespace nlohmann

namespace torrelin::test {

using SuiteRun = int (*)(int argc, char** argv);

// Registers the suite of the test file `file` under "<folder>_<stem>"; returns true.
bool registerSuite(const char* file, SuiteRun run);
// The arguments that start the running suite again in a child process, before QtTest's own:
// its name where the executable holds several suites.
QStringList suiteArguments();
// Runs the suite named in argv[1] with the remaining arguments; lists the suites without one.
// A program holding a single suite runs it with all its arguments.
int runSuites(int argc, char** argv);

template <class TestClass, class App> int runSuite(int argc, char** argv, const char* file) {
    QTest::Internal::callInitMain<TestClass>();
    App app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestClass tc;
    QTest::setMainSourcePath(file);
    return QTest::qExec(&tc, argc, argv);
}

// Runs the steps of one test function in order and stops at the first whose check failed, as
// the checks of a single body would: a step is a helper that checks with QVERIFY and QCOMPARE,
// which return from the helper only.
template <class... Steps> void inOrder(Steps&&... steps) {
    ((QTest::currentTestFailed() ? void() : void(steps())), ...);
}

} // namespace torrelin::test

// Numbered, so several suite files compiled as one unit each keep their own.
#define TORRELIN_CONCAT2_(a, b) a##b
#define TORRELIN_CONCAT_(a, b) TORRELIN_CONCAT2_(a, b)
#define TORRELIN_SUITE_RUN_(TestClass, App)                                                                  \
    [](int argc, char** argv) { return torrelin::test::runSuite<TestClass, App>(argc, argv, __FILE__); }
#define TORRELIN_SUITE_MAIN_(TestClass, App)                                                                 \
    namespace {                                                                                              \
    const bool TORRELIN_CONCAT_(torrelinSuite, __COUNTER__) =                                                \
        torrelin::test::registerSuite(__FILE__, TORRELIN_SUITE_RUN_(TestClass, App));                        \
    }

#define TORRELIN_TEST_MAIN(TestClass) TORRELIN_SUITE_MAIN_(TestClass, QCoreApplication)
#define TORRELIN_GUI_TEST_MAIN(TestClass) TORRELIN_SUITE_MAIN_(TestClass, QApplication)
