/*
 * Starts, holds and stops the main core. Starts queue on `_startChain` and operations on the
 * running core on `_opChain`, so each kind runs one at a time without blocking the other. A start
 * walks through the port pairs until a core comes up, and asks the engine after each wait whether
 * its epoch still counts. Stops go through no queue; they are counted, and shutdown waits on that
 * count.
 */
#include "core/engine/corekeeper.h"

#include "core/base/log.h"
#include "core/engine/errors.h"
#include "core/engine/logtags.h"

namespace torrelin {

// With the current pair at SOCKS 20818 and pairs at 20808, 20818, 31808 and 42808, the order is
// 20818, 20808, 31808, 42808.
QList<PortPair> portOrder(PortPair current, const QList<PortPair>& pairs) {
    QList<PortPair> order{current};
    for (const PortPair& pair : pairs) {
        if (pair.first != current.first) {
            order << pair;
        }
    }
    return order;
}

// `_ports` is read from `_pairs` and not from the parameter, which has been moved from by then.
CoreKeeper::CoreKeeper(XrayRunner& xray, QList<PortPair> pairs, Host host)
    : _xray(xray), _pairs(std::move(pairs)), _host(std::move(host)), _ports(_pairs.first()) {
    _xray.setOnExit([this](const QString& name) {
        if (name == logtag::main && !_busy) {
            _host.mainLost();
        }
    });
}

CoreKeeper::~CoreKeeper() {
    // The exit handler captures `this`, and the runner outlives the keeper.
    _xray.setOnExit({});
}

QCoro::Task<std::shared_ptr<XrayInstance>> CoreKeeper::startMain(int epoch, Profile profile) {
    // `turn` is held until the start has ended, which keeps the next start waiting.
    auto turn = co_await _startChain.acquire();
    co_return co_await _start(epoch, std::move(profile));
}

QCoro::Task<std::shared_ptr<XrayInstance>> CoreKeeper::_start(int epoch, Profile profile) {
    // The wait for the turn may have been long, so the epoch is checked before a core is launched.
    if (_host.abandoned(epoch)) {
        co_return std::shared_ptr<XrayInstance>();
    }
    const QList<PortPair> pairs = portOrder(_ports, _pairs);
    for (const auto& [socks, http] : pairs) {
        std::shared_ptr<XrayInstance> instance;
        std::optional<XrayException> failure;
        try {
            instance = co_await _xray.start(profile, _host.directDomains(), http, socks, logtag::main, true);
        } catch (const XrayException& error) {
            failure = error;
        }
        // Checked whichever way the start ended: a core that came up for an abandoned epoch is
        // stopped and not handed out.
        if (_host.abandoned(epoch)) {
            co_await stop(logtag::main);
            co_return std::shared_ptr<XrayInstance>();
        }
        if (instance) {
            const bool moved = socks != _ports.first;
            // The working pair becomes the current one, so the next start tries it first.
            _ports = {socks, http};
            if (moved) {
                _host.moved(_ports);
            }
            co_return instance;
        }
        // Only a busy port is worth another pair. A core that cannot run would fail on each of
        // them, so it is counted in `_failures` and the start ends, as it does for other errors.
        switch (classifyStartFailure(*failure)) {
        case StartFailure::portBusy:
            log.w(logtag::xray, failure->message() + QStringLiteral(" — пробую другие порты"));
            continue;
        case StartFailure::coreBroken:
            _failures += 1;
            [[fallthrough]];
        case StartFailure::other: {
            QString line =
                QStringLiteral("запуск ") + profile.remarks + QStringLiteral(": ") + failure->message();
            if (!failure->details().isEmpty()) {
                line += QStringLiteral(" | ") +
                        failure->details().split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(0, 6).join(" | ");
            }
            log.e(logtag::xray, line);
            co_return std::shared_ptr<XrayInstance>();
        }
        }
    }
    log.e(logtag::xray, QStringLiteral("все пары портов заняты"));
    co_return std::shared_ptr<XrayInstance>();
}

QCoro::Task<void> CoreKeeper::stop(std::optional<QString> name) {
    _stops.inFlight += 1;
    // The count drops in a destructor so that it also drops when a stop throws.
    struct Done {
        CoreKeeper* self;
        ~Done() {
            if (--self->_stops.inFlight == 0 && self->_stops.done) {
                self->_stops.done->open();
            }
        }
    } done{this};
    if (name) {
        co_await _xray.stop(*name);
    } else {
        co_await _xray.stopAll();
    }
}

QCoro::Task<bool> CoreKeeper::hold(std::function<QCoro::Task<bool>()> job) {
    auto turn = co_await _opChain.acquire();
    // Set once the turn has come, so an operation still queued does not hide a loss of the core.
    _busy = true;
    bool result = false;
    try {
        result = co_await job();
    } catch (...) {
        log.e(logtag::xray, QStringLiteral("операция с ядром: ") + failureText(std::current_exception()));
        result = false;
    }
    _busy = false;
    co_return result;
}

QCoro::Task<bool> CoreKeeper::settle(std::chrono::milliseconds bound) {
    return waitIdle(&_opChain, bound);
}

QCoro::Task<void> CoreKeeper::stopEverything(std::chrono::milliseconds startWait,
                                             std::chrono::milliseconds stopWait) {
    // A start on its way goes first; otherwise its core could appear after the stop below.
    co_await waitIdle(&_startChain, startWait);
    co_await stop();
    // This function's own stop has left the count by now, so what remains are stops begun
    // elsewhere. The last of them opens the latch.
    if (_stops.inFlight > 0) {
        _stops.done = std::make_shared<Latch>();
        co_await _stops.done->wait(stopWait);
    }
}

} // namespace torrelin
