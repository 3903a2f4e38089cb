#pragma once

namespace torrelin {

// Where the hero sits for the available height: squeezed below 580 px, fixed from 700 px.
struct HeroGeometry {
    double orbY = 188;
    double horizonY = 272;
    double bodyTop = 350;
    double orbScale = 1.0;
    double bodyLift = 30;

    static HeroGeometry homeFor(double height);
    // The sign-in screen's fixed place for the same scene.
    static HeroGeometry onboarding();
    bool operator==(const HeroGeometry&) const = default;
};

} // namespace torrelin
