#pragma once

// What the engine suites share: the fixture subscription's country labels, the main core's
// process, and an engine task run in the background.

#include "core/base/async.h"
#include "core/engine/engine.h"
#include "support/engineharness.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <utility>

namespace torrelin::test {

inline const QString kDe = QStringLiteral("🇩🇪 Германия");
inline const QString kNl = QStringLiteral("🇳🇱 Нидерланды");
inline const QString kAuto = QStringLiteral("⚡ Авто");

inline qint64 mainPid(VpnEngine& engine) {
    const auto main = engine.parts().xray[QStringLiteral("main")];
    return main ? main->pid() : 0;
}

// Runs an engine task in the background and keeps what it returned.
template <typename T> struct Background {
    std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
    explicit Background(QCoro::Task<T> task) {
        launch(
            [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<void> {
                *out = co_await std::move(t);
            }(std::move(task), result),
            QStringLiteral("test"));
    }
    bool done() const { return result->has_value(); }
};

template <> struct Background<void> {
    std::shared_ptr<bool> ended = std::make_shared<bool>(false);
    explicit Background(QCoro::Task<void> task) {
        launch(
            [](QCoro::Task<void> t, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
                co_await std::move(t);
                *flag = true;
            }(std::move(task), ended),
            QStringLiteral("test"));
    }
    bool done() const { return *ended; }
};

// The task's result, the event loop turning until it came; the suite stops when it does not.
template <typename T> T runFor(EngineHarness& h, QCoro::Task<T> task) {
    Background<T> job(std::move(task));
    if (!h.waitFor([&] { return job.done(); }, 60000)) {
        qFatal("engine task did not finish");
    }
    return **job.result;
}

} // namespace torrelin::test
