#pragma once

// The types several suites pass through QtTest's data rows and signal spies, declared once:
// a suite file compiled in one unit with others must not declare them again, nor after another
// file of the unit has used them.

#include "core/base/models.h"
#include "platform/internetsettings.h"

#include <QMetaType>
#include <QString>

#include <optional>

Q_DECLARE_METATYPE(torrelin::VpnPhase)
Q_DECLARE_METATYPE(torrelin::ErrorKind)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(torrelin::platform::ConnectionProxy)
