#pragma once

#include "core/base/models.h"
#include "core/engine/wording.h"
#include "core/subscription/subparser.h"

#include <QDateTime>

#include <functional>
#include <optional>

namespace torrelin {

// The connection's state as the steps leave it (the draft) and as last published, with the
// route's profile behind it. Every change a screen sees goes out through `publish`.
class StateBoard {
public:
    // What publishing fills in and where it goes.
    struct Host {
        std::function<bool()> speedBusy;
        std::function<std::optional<SubInfo>()> info;
        std::function<void(const ConnState&)> published;
    };

    explicit StateBoard(Host host) : _host(std::move(host)) {}

    ConnState draft;
    bool noticeError = false;       // the error shown is the service's notice, not a failure
    std::optional<Profile> profile; // the route in use while connected

    const ConnState& state() const { return _state; }
    // The draft goes out, with the speed check and the subscription's facts filled in; an
    // error's kind and the notice only in their own phase.
    void publish();
    // A new step, and the last step's outcome (its title and detail kept unless given); published.
    void step(const QString& title, StepState state);
    void stepDone(StepState state, const std::optional<QString>& title = std::nullopt,
                  const std::optional<QString>& detail = std::nullopt);
    void clearError();
    // The error's texts and kind; not published.
    void showFailure(const FailureWords& words);
    // No route, steps, speed or notice; not published.
    void clearRoute();
    // `next` is the route in use, named as the subscription names it; not published.
    void takeRoute(const Profile& next, const std::optional<SubData>& sub);
    void setSpeed(std::optional<double> mbps, const QDateTime& at);

private:
    Host _host;
    ConnState _state;
};

} // namespace torrelin
