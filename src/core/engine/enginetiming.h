#pragma once

#include <chrono>

namespace torrelin {

// Every wait and period of the engine. The program uses these defaults; tests shorten them.
struct EngineTiming {
    using ms = std::chrono::milliseconds;
    ms watchdogPeriod{30000};
    ms sleepGap{90000}; // a tick gap above this means the computer slept
    ms settleAfterSleep{3000};
    ms sleepProbe{6000};
    ms secondProbeDelay{2000};
    ms secondProbe{10000};
    ms tunnelProbe{5000};
    ms firstMeasureDelay{800};
    ms remeasureAfter{600000};
    ms bypassCheck{300000};
    ms countryCheck{300000};
    ms netWait{5000};
    // Automatic retries: 1st and 2nd, 3rd to 5th, then every later one.
    ms retryShort{60000};
    ms retryMiddle{120000};
    ms retryLong{300000};
    ms refreshPeriod{3600000};
    ms updateFirst{20000};
    ms updatePeriod{21600000};
    ms shutdownStartWait{2000};
    ms metricsConnect{2000};
    ms metricsIdle{5000};

    // The wait before automatic retry number `count` (1-based).
    ms retryDelay(int count) const;
};

} // namespace torrelin
