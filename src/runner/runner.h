#pragma once

#include "platform/internetsettings.h"

#include <QCoreApplication>

#include <functional>

namespace torrelin::runner {

// Window scaling follows each monitor's DPI (per-monitor v2 on Windows): the 420 × 746 window
// is laid out in logical pixels and scaled by the monitor it is on. Call before the application
// object exists.
void prepareHighDpi();

// The process is told to stop: on Windows the session ends (the proxy of ours is switched off
// at once, as the session-end check does, and given back if the end is cancelled); on Linux,
// where a session end arrives as SIGTERM or SIGHUP (and a terminal's Ctrl+C as SIGINT), the
// signal is carried out of its handler through a self-pipe. `stop` runs on the event loop and
// may be called more than once. False when the hook could not be installed.
bool watchSessionEnd(QCoreApplication& app, platform::InternetSettings& internet, std::function<void()> stop);

} // namespace torrelin::runner
