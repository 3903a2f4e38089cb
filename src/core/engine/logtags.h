/*
 * Gives the engine's sources one spelling for the category a log line is filed under. The
 * constants are inline, so the files that include them share one QString object per tag instead of
 * each holding a copy.
 */
#pragma once

#include <QString>

// The engine's log categories, shared by its files.
namespace torrelin::logtag {

inline const QString app = QStringLiteral("app");
inline const QString bypass = QStringLiteral("bypass");
inline const QString connect = QStringLiteral("connect");
inline const QString diag = QStringLiteral("diag");
inline const QString login = QStringLiteral("login");
inline const QString main = QStringLiteral("main");
inline const QString select = QStringLiteral("select");
inline const QString sub = QStringLiteral("sub");
inline const QString update = QStringLiteral("update");
inline const QString watchdog = QStringLiteral("watchdog");
inline const QString xray = QStringLiteral("xray");

} // namespace torrelin::logtag
