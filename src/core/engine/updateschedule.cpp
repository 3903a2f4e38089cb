/*
 * Drives the update looks with one timer, which starts as a single shot and turns itself into a
 * repeating one at its first timeout. The single-shot flag thus also tells the first look from
 * later ones.
 */
#include "core/engine/updateschedule.h"

namespace torrelin {

void UpdateSchedule::start(std::chrono::milliseconds first, std::chrono::milliseconds period,
                           QObject* context, std::function<void(bool first)> look) {
    _timer = std::make_unique<QTimer>();
    _timer->setSingleShot(true);
    _timer->setInterval(first);
    QTimer* timer = _timer.get();
    QObject::connect(timer, &QTimer::timeout, context, [timer, period, look = std::move(look)] {
        const bool isFirst = timer->isSingleShot();
        if (isFirst) {
            timer->setSingleShot(false);
            timer->setInterval(period);
            timer->start();
        }
        look(isFirst);
    });
    _timer->start();
}

} // namespace torrelin
