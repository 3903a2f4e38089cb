#pragma once

#include "platform/platform.h"

namespace torrelin::test {

// The real operating-system layer, for suites that drive real processes and settings; one per
// test process, made on first use as the program's start-up wiring makes its own.
platform::Platform& systemLayer();

} // namespace torrelin::test
