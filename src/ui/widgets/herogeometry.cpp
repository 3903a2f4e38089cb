/*
 * Blends two sets of hero positions linearly by height, clamped at both ends.
 */
#include "ui/widgets/herogeometry.h"

#include <algorithm>

namespace torrelin {

HeroGeometry HeroGeometry::homeFor(double height) {
    // At 640 t is 0.5, so orbY is 169.
    const double t = std::clamp((height - 580) / 120, 0.0, 1.0);
    const auto mix = [t](double a, double b) { return a + (b - a) * t; };
    return {mix(150, 188), mix(218, 272), mix(284, 350), mix(0.78, 1.0), mix(70, 30)};
}

HeroGeometry HeroGeometry::onboarding() {
    return {158, 242, 316, 1.0, 30};
}

} // namespace torrelin
