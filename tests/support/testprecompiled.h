// The library's precompiled headers and what the test files add, parsed once per build.
#pragma once

#include "precompiled.h"

#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTimer>
