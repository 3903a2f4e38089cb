#include "core/engine/stateboard.h"

#include "core/engine/accountduty.h"

namespace torrelin {

void StateBoard::publish() {
    ConnState s = draft;
    s.speedBusy = _host.speedBusy();
    s.info = _host.info();
    if (s.phase != VpnPhase::error) {
        s.errorKind = ErrorKind::generic;
    }
    if (s.phase != VpnPhase::protected_) {
        s.notice.reset();
    }
    _state = std::move(s);
    _host.published(_state);
}

void StateBoard::step(const QString& title, StepState state) {
    draft.steps.append(ConnectStep{title, state, std::nullopt});
    publish();
}

void StateBoard::stepDone(StepState state, const std::optional<QString>& title,
                          const std::optional<QString>& detail) {
    if (draft.steps.isEmpty()) {
        return;
    }
    const ConnectStep old = draft.steps.takeLast();
    draft.steps.append(ConnectStep{title.value_or(old.title), state, detail ? detail : old.detail});
    publish();
}

void StateBoard::clearError() {
    torrelin::clearError(draft, noticeError);
}

void StateBoard::showFailure(const FailureWords& words) {
    draft.errorKind = words.kind;
    draft.errorTitle = words.title;
    draft.errorText = words.text;
}

void StateBoard::clearRoute() {
    draft.steps.clear();
    draft.route.reset();
    draft.countryCode.reset();
    draft.mode.reset();
    draft.since.reset();
    draft.downMbps.reset();
    draft.speedAt.reset();
    draft.notice.reset();
    profile.reset();
}

void StateBoard::takeRoute(const Profile& next, const std::optional<SubData>& sub) {
    profile = next;
    draft.route = routeNameFor(next, sub);
    draft.countryCode = next.kind == ProfileKind::country ? next.country : std::nullopt;
}

void StateBoard::setSpeed(std::optional<double> mbps, const QDateTime& at) {
    draft.downMbps = mbps;
    draft.speedAt = mbps ? std::optional<QDateTime>(at) : std::nullopt;
}

} // namespace torrelin
