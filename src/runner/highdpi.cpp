#include "runner/runner.h"

#include <QGuiApplication>

namespace torrelin::runner {

void prepareHighDpi() {
    // Qt 6 always scales by the monitor's DPI; fractional factors (125 %, 150 %) are kept
    // as they are instead of rounded, so the window is the same size the system expects.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

} // namespace torrelin::runner
