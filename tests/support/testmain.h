#pragma once

// Most suites need only a QCoreApplication; UI suites use QTEST_MAIN instead.
#include <QtTest>

#define TORRELIN_TEST_MAIN(TestClass) QTEST_GUILESS_MAIN(TestClass)
