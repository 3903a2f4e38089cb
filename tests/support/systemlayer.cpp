/*
 * Keeps one platform object in a function-local static until the process exits.
 */
#include "support/systemlayer.h"

namespace torrelin::test {

platform::Platform& systemLayer() {
    static const auto layer = platform::systemPlatform();
    return *layer;
}

} // namespace torrelin::test
