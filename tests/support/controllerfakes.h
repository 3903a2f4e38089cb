/*
 * Drives an AppController without its real surroundings: ControllerRig builds one over a scripted
 * engine, service, push channel and a recording desktop. A test sets answers and failures in
 * public fields, acts through the controller, then reads the recorded calls. Engine states travel
 * through publish() and the changed signal, and the rig's own publish() also turns the loop until
 * the controller has reacted. Account clients share the ServiceScript inside their
 * ScriptedService, so the service must outlive them.
 */
#pragma once

// Stand-ins for what the controller reaches out to: an engine whose state and failures a test
// scripts, the desktop facilities recording every call, and scripted service and push seams.
// None of them touches the network, the disk or the operating system. Members are returned
// as copies: QCoro's co_return moves from a non-const lvalue.

#include "app/controllerservice.h"
#include "app/desktop.h"
#include "core/base/engineapi.h"

#include <QCoroTimer>
#include <QList>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace torrelin::test {

// Asynchronous operations pass through _step() first, which records the call and may throw. Their
// effects come after it, so a failing operation leaves link, stored and current untouched.
class ScriptedEngine : public VpnEngineApi {
public:
    // Assigning this directly changes what state() returns but emits nothing; use publish() once a
    // controller is listening.
    ConnState current;
    AppSettings stored;
    std::optional<QString> link;
    std::optional<quint16> port;
    QList<CountryOption> offered;
    QString logDirectory = QStringLiteral("/tmp/torrelin-logs");
    QString report = QStringLiteral("отчёт");
    // Operation names that throw "сбой: <name>" when called.
    QSet<QString> failing;
    // While absent, login succeeds: it stores the input as link and lifts noAccount to ready. A
    // value is returned to the caller instead, and link and phase stay as they were.
    std::optional<QString> loginAnswer;
    std::optional<QString> installAnswer = QStringLiteral("нет обновления");
    QList<DiagStep> diagnosis{{QStringLiteral("Интернет"), true, QStringLiteral("12 мс")}};
    // How long login and diagnose take; zero answers at once.
    std::chrono::milliseconds delay{0};
    // One entry per recorded call, in order, with the argument after a space: login with "abc"
    // gives "login abc".
    QStringList calls;
    QList<bool> onScreen;

    // Stores before emitting, so a slot that calls state() already sees the new value. It emits
    // even when nothing differs.
    void publish(ConnState state) {
        current = std::move(state);
        emit changed(current);
    }
    // Starts from a copy of the current state, so everything but the phase, such as a pending
    // update, is kept.
    void publishPhase(VpnPhase phase) {
        ConnState s = current;
        s.phase = phase;
        publish(std::move(s));
    }

    ConnState state() const override { return current; }
    AppSettings settings() const override { return stored; }
    // Follows the phase and not link: a test that sets only link has not created an account.
    bool hasAccount() const override { return current.phase != VpnPhase::noAccount; }
    std::optional<LiveSpeed> liveSpeed() const override { return std::nullopt; }
    QString logDir() const override { return logDirectory; }
    QList<CountryOption> countries() const override { return offered; }
    std::optional<QString> subUrl() const override { return link; }
    std::optional<quint16> tunnelPort() const override { return port; }

    QCoro::Task<void> init() override { co_await _step(QStringLiteral("init")); }
    QCoro::Task<void> connect() override { co_await _step(QStringLiteral("connect")); }
    QCoro::Task<void> disconnect() override { co_await _step(QStringLiteral("disconnect")); }
    QCoro::Task<void> toggle() override { co_await _step(QStringLiteral("toggle")); }
    QCoro::Task<std::optional<QString>> login(QString input) override {
        co_await _step(QStringLiteral("login"), input);
        // With a zero delay there is no suspension, so login is complete by the time the call
        // returns.
        if (delay.count() > 0) {
            co_await QCoro::sleepFor(delay);
        }
        // Read after the delay, so a test can still change the answer while login waits. A login
        // in any phase but noAccount replaces the link and emits nothing.
        if (!loginAnswer) {
            link = input;
            if (current.phase == VpnPhase::noAccount) {
                publishPhase(VpnPhase::ready);
            }
        }
        co_return std::optional<QString>(loginAnswer);
    }
    QCoro::Task<void> logout() override {
        co_await _step(QStringLiteral("logout"));
        // Cleared before publishing, so slots reacting to noAccount no longer find a link.
        link.reset();
        publishPhase(VpnPhase::noAccount);
    }
    QCoro::Task<void> refresh() override { co_await _step(QStringLiteral("refresh")); }
    QCoro::Task<void> measureSpeed() override { co_await _step(QStringLiteral("measureSpeed")); }
    QCoro::Task<void> updateSettings(AppSettings settings) override {
        co_await _step(QStringLiteral("updateSettings"));
        // Reached only if the step did not throw. No changed signal follows, so a listener has to
        // read settings() itself.
        stored = std::move(settings);
    }
    QCoro::Task<std::optional<UpdateInfo>> checkUpdate() override {
        co_await _step(QStringLiteral("checkUpdate"));
        co_return std::optional<UpdateInfo>(current.update);
    }
    QCoro::Task<std::optional<QString>> installUpdate() override {
        co_await _step(QStringLiteral("installUpdate"));
        co_return std::optional<QString>(installAnswer);
    }
    QCoro::Task<QList<DiagStep>> diagnose() override {
        co_await _step(QStringLiteral("diagnose"));
        if (delay.count() > 0) {
            co_await QCoro::sleepFor(delay);
        }
        co_return QList<DiagStep>(diagnosis);
    }
    QString reportText() override {
        // Not a coroutine: a scripted failure leaves this call directly instead of surfacing when
        // a task is awaited.
        _record(QStringLiteral("reportText"));
        return report;
    }
    void setOnScreen(bool on) override { onScreen.append(on); }
    QCoro::Task<void> shutdown() override { co_await _step(QStringLiteral("shutdown")); }

private:
    // Appends before it throws, so failed calls are counted too. The failure matches the name
    // alone: with "login" in failing, "login abc" is recorded and "сбой: login" is thrown.
    void _record(const QString& name, const QString& arg = {}) {
        calls.append(arg.isEmpty() ? name : name + u' ' + arg);
        if (failing.contains(name)) {
            throw std::runtime_error(("сбой: " + name).toStdString());
        }
    }
    // Being a coroutine, it keeps the exception in its task until the caller's co_await rethrows
    // it. The parameters are values so that the coroutine frame owns them.
    QCoro::Task<void> _step(QString name, QString arg = {}) {
        _record(name, arg);
        co_return;
    }
};

class RecordingDesktop : public Desktop {
public:
    QStringList opened;  // addresses handed to the opener
    QStringList folders; // folders handed to the file manager
    QStringList shared;
    QStringList copied;
    int exits = 0;
    int shows = 0;
    int hides = 0;
    bool hidden = false;
    bool appHidden = false;
    bool tray = true;
    // When false, shareText returns false and records nothing, so shared lists only the texts that
    // went through.
    bool shareWorks = true;
    std::optional<std::chrono::milliseconds> idle;

    bool openUrl(const QUrl& url) override {
        opened.append(url.toString());
        return true;
    }
    bool openFolder(const QString& path) override {
        folders.append(path);
        return true;
    }
    bool shareText(const QString& subject, const QString& text) override {
        if (!shareWorks) {
            return false;
        }
        shared.append(subject + u'|' + text);
        return true;
    }
    void copyText(const QString& text) override { copied.append(text); }
    void showWindow() override {
        ++shows;
        // The flag is set before the signal, so a slot asking windowHidden() gets the new answer.
        // Showing a window that is already visible still counts and still signals; hideWindow()
        // works alike.
        hidden = false;
        emit visibilityChanged();
    }
    void hideWindow() override {
        ++hides;
        hidden = true;
        emit visibilityChanged();
    }
    bool windowHidden() const override { return hidden; }
    bool applicationHidden() const override { return appHidden; }
    bool hasTray() const override { return tray; }
    // Needs no explicit copy: moving from an optional of milliseconds leaves the member as it was.
    QCoro::Task<std::optional<std::chrono::milliseconds>> userIdle() override { co_return idle; }
    // Only counts, so the test process lives on and can check how often an exit was asked for.
    void exitApp() override { ++exits; }
};

// Everything the account calls were asked, and what they answer.
struct ServiceScript {
    QList<SupportEntry> support;
    // Makes supportList throw, after the call has been recorded.
    bool supportFails = false;
    std::optional<bool> sendAnswer = true; // absent: a network failure
    std::optional<ReferralLink> referral;
    QString deleteAnswer = QStringLiteral("deleted");
    TrialOutcome trial;
    QStringList calls;
    // The fields of each report, in the order of the "report" entries in calls.
    QList<Json> reports;
    QStringList pushOpened;
    QStringList accountsMade; // the link each account client was made for
};

// Holds no state of its own. It reads answers from the shared script at call time, so a test can
// change them after the client was made.
class ScriptedAccount : public AccountApi {
public:
    explicit ScriptedAccount(ServiceScript& script) : _s(script) {}
    QCoro::Task<QList<SupportEntry>> supportList() override {
        _s.calls.append(QStringLiteral("supportList"));
        if (_s.supportFails) {
            throw std::runtime_error("support 500");
        }
        co_return QList<SupportEntry>(_s.support);
    }
    QCoro::Task<bool> supportSend(QString text) override {
        // Recorded ahead of the failure check, so a message lost to a network failure still shows
        // up in calls.
        _s.calls.append(QStringLiteral("supportSend ") + text);
        if (!_s.sendAnswer) {
            throw std::runtime_error("connection refused");
        }
        co_return bool(*_s.sendAnswer);
    }
    QCoro::Task<std::optional<ReferralLink>> referral() override {
        _s.calls.append(QStringLiteral("referral"));
        co_return std::optional<ReferralLink>(_s.referral);
    }
    QCoro::Task<QString> deleteAccount() override {
        _s.calls.append(QStringLiteral("deleteAccount"));
        co_return QString(_s.deleteAnswer);
    }
    QCoro::Task<bool> report(Json fields) override {
        _s.calls.append(QStringLiteral("report"));
        _s.reports.append(std::move(fields));
        co_return true;
    }
    QCoro::Task<void> connected() override {
        _s.calls.append(QStringLiteral("connected"));
        co_return;
    }

private:
    ServiceScript& _s;
};

class ScriptedService : public ServiceClient {
public:
    ServiceScript script;

    // Each call makes a fresh client, but all of them write to the same script. The tunnel port
    // supplier is ignored.
    std::unique_ptr<AccountApi> account(QString subUrl, std::function<std::optional<quint16>()>) override {
        script.accountsMade.append(subUrl);
        return std::make_unique<ScriptedAccount>(script);
    }
    QCoro::Task<TrialOutcome> registerTrial(DeviceInfo device, std::optional<QString> ref) override {
        // A missing referral is written as "-", so for hwid "abc" the entry reads "register abc
        // -".
        script.calls.append(QStringLiteral("register ") + device.hwid + u' ' +
                            ref.value_or(QStringLiteral("-")));
        co_return TrialOutcome(script.trial);
    }
    QCoro::Task<void> pushOpened(QString id) override {
        script.pushOpened.append(id);
        co_return;
    }
};

class ScriptedPush : public PushChannel {
public:
    QList<PushTarget> configured;
    int resets = 0;
    int settingsOpened = 0;
    bool allowed = true;
    int enabledAsked = 0;

    void configure(PushTarget target) override { configured.append(std::move(target)); }
    QCoro::Task<void> reset() override {
        ++resets;
        co_return;
    }
    QCoro::Task<bool> enabled() override {
        ++enabledAsked;
        co_return allowed;
    }
    void openSettings() override { ++settingsOpened; }
};

} // namespace torrelin::test

#include "app/controller.h"
#include "support/async.h"

#include <QCoreApplication>
#include <QTest>

namespace torrelin::test {

// A controller over scripted collaborators, with a clock the test moves.
struct ControllerRig {
    ScriptedEngine engine;
    std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
    std::shared_ptr<ScriptedPush> push = std::make_shared<ScriptedPush>();
    std::shared_ptr<UiPrefs> prefs = std::make_shared<UiPrefs>();
    RecordingDesktop desktop;
    // Read anew on each call of the now option. It stands still until a test assigns it, while
    // real timers run on regardless.
    QDateTime clock = QDateTime(QDate(2026, 3, 10), QTime(12, 0));
    // A name that is not in here reads as an empty string.
    QHash<QString, QString> env;
    QList<std::pair<bool, bool>> autostartCalls;
    std::optional<bool> autostartAnswer = true; // absent: the writer throws
    // Declared last and so destroyed first, while the engine, the desktop and the fields its
    // callbacks read still exist.
    std::unique_ptr<AppController> c;

    static DeviceInfo device() {
        DeviceInfo d;
        d.hwid = QStringLiteral("0123456789abcdef0123456789abcdef");
        d.os = QStringLiteral("Windows 11");
        d.model = QStringLiteral("Test PC");
        return d;
    }

    // The callbacks capture this, so the rig must stay where it was constructed. Demo mode gets no
    // push channel and no autostart writer.
    AppController::Options options(bool demo = false) {
        AppController::Options o;
        o.demo = demo;
        o.build = BuildSettings::defaults();
        o.prefs = prefs;
        o.service = service;
        o.push = demo ? nullptr : push;
        o.device = device();
        o.now = [this] { return clock; };
        o.env = [this](const QString& name) { return env.value(name); };
        if (!demo) {
            o.setAutostart = [this](bool enable, bool minimized) {
                // Recorded before the possible throw, so a test sees the attempt even when the
                // writer fails.
                autostartCalls.append({enable, minimized});
                if (!autostartAnswer) {
                    throw std::runtime_error("registry");
                }
                return *autostartAnswer;
            };
        }
        return o;
    }

    explicit ControllerRig(bool demo = false, VpnPhase phase = VpnPhase::ready) {
        // Set directly, because no controller exists yet to hear a signal; it finds this phase on
        // construction. init() is left to the test, which can adjust the scripts first.
        engine.current.phase = phase;
        c = std::make_unique<AppController>(engine, options(demo));
        c->setDesktop(&desktop);
    }

    // Through runTask, so an exception from the controller reaches the test, and holding the event
    // loop beyond kLoopBlockLimit fails it.
    void init() { runTask(c->init()); }
    // Does `act` and turns the loop until the controller has announced a change: the engine's
    // states reach it queued, and what they start runs before it tells the screens.
    template <typename Act> bool changedAfter(Act&& act) {
        // The spy is attached before act runs, so a change announced during act counts as well.
        // False after 5 s without one.
        return signalAfter(c.get(), &AppController::changed, std::forward<Act>(act));
    }
    void publish(VpnPhase phase) {
        // On a timeout the check marks the running test failed and returns from this helper only;
        // the caller carries on.
        QVERIFY2(changedAfter([&] { engine.publishPhase(phase); }), "the phase never reached the controller");
    }
    void publish(ConnState state) {
        // Moving from the captured state is fine because signalAfter calls act exactly once.
        QVERIFY2(changedAfter([&] { engine.publish(std::move(state)); }),
                 "the state never reached the controller");
    }
    // Matches by prefix, so calls with arguments are included. Choose it narrowly: "support"
    // counts both supportList and "supportSend hello".
    int count(const QStringList& calls, const QString& prefix) const {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                              [&](const QString& c) { return c.startsWith(prefix); }));
    }
};

} // namespace torrelin::test
