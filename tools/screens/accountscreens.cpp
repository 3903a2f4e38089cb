// Renders the account screens (plans, settings, country, split tunnelling, support, help,
// guide, diagnostics) inside the real root window over a sample account, at 1× and 2×, once at
// the window's size and once tall enough to show the whole column.
#include "accountscreens.h"

#include "stilltime.h"

#include "app/controller.h"
#include "app/demoengine.h"
#include "ui/screens/plans.h"
#include "ui/screens/root.h"
#include "ui/screens/split.h"
#include "ui/screens/support.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCoroTask>
#include <QImage>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextStream>

#include <stdexcept>

namespace torrelin {

namespace {

// The demo engine, signed in with a link, so the service-backed parts show.
class SampleEngine : public DemoEngine {
public:
    using DemoEngine::DemoEngine;
    // The .invalid top-level domain is reserved and never resolves, so code that tries to fetch
    // this subscription gets no answer from a real host.
    std::optional<QString> subUrl() const override {
        return QStringLiteral("https://example.invalid/sub/sample");
    }
};

// Answers every account request from fixed data. No coroutine here awaits anything, so a result is
// ready at once and the pictures depend neither on a network nor on timing.
class SampleAccount : public AccountApi {
public:
    explicit SampleAccount(bool tariffsFail) : _fail(tariffsFail) {}
    QCoro::Task<QList<SupportEntry>> supportList() override {
        // The talk is placed relative to the tool's clock: the question one hour before now, the
        // answer 600 s later (50 minutes before now) and the thanks at 900 s (45 minutes before
        // now).
        const QDateTime at = StillTime::get().now().addSecs(-3600);
        co_return QList<SupportEntry>{
            {QStringLiteral("1"), true,
             QStringLiteral("Здравствуйте! Не открывается рабочий портал через VPN."), at},
            {QStringLiteral("2"), false,
             QStringLiteral("Добрый день! Добавьте его во вкладке «Мимо VPN» — он откроется напрямую."),
             at.addSecs(600)},
            {QStringLiteral("3"), true, QStringLiteral("Спасибо, заработало"), at.addSecs(900)}};
    }
    QCoro::Task<bool> supportSend(QString) override { co_return true; }
    QCoro::Task<std::optional<ReferralLink>> referral() override { co_return std::nullopt; }
    QCoro::Task<QString> deleteAccount() override { co_return QStringLiteral("deleted"); }
    QCoro::Task<bool> report(Json) override { co_return true; }
    QCoro::Task<void> connected() override { co_return; }
    QCoro::Task<Tariffs> tariffs() override {
        // An exception thrown in a coroutine is kept in its task and rethrown where the task is
        // awaited, so the caller meets it as it would a failed request.
        if (_fail) {
            throw std::runtime_error("tariffs 500");
        }
        Tariffs t;
        t.packs = {{1, 1, 149, false}, {2, 3, 299, true}, {3, 5, 449, false}};
        t.terms = {{1, 0}, {3, 10}, {6, 15}, {12, 25}};
        // Matches the first number of the second term, {3, 10}, so the default falls on a term
        // that is in the list.
        t.defaultMonths = 3;
        co_return t;
    }
    QCoro::Task<QString> renew(qint64, qint64) override {
        co_return QStringLiteral("https://example.invalid/pay");
    }
    QCoro::Task<std::optional<QString>> lastPaymentStatus() override { co_return std::nullopt; }

private:
    bool _fail;
};

class SampleService : public ServiceClient {
public:
    // Copied into an account at the moment account() makes it. An account already handed out keeps
    // the value it was made with, so set this before the account you want to fail is requested.
    bool tariffsFail = false;
    std::unique_ptr<AccountApi> account(QString, std::function<std::optional<quint16>()>) override {
        return std::make_unique<SampleAccount>(tariffsFail);
    }
    QCoro::Task<TrialOutcome> registerTrial(DeviceInfo, std::optional<QString>) override {
        co_return TrialOutcome{};
    }
    QCoro::Task<void> pushOpened(QString) override { co_return; }
};

// A push channel that only answers what the settings page asks.
class SamplePush : public PushChannel {
public:
    void configure(PushTarget) override {}
    QCoro::Task<void> reset() override { co_return; }
    QCoro::Task<bool> enabled() override { co_return true; }
    void openSettings() override {}
};

// Lets queued work (engine states, posted rebuilds, short demo waits) run while the tool's
// time moves on by `ms`.
void settleFor(int ms = 0) {
    // The second argument is what differs from settle() in main.cpp, which leaves it at its
    // default and doesn't wait for the demo engine's timers.
    StillTime::get().pass(std::chrono::milliseconds(ms), true);
}

// The member order matters: the controller holds a reference to the engine and the window one to
// the controller. Members are destroyed in reverse, so the window goes first and the engine last.
struct Sample {
    std::unique_ptr<SampleEngine> engine;
    std::shared_ptr<SampleService> service = std::make_shared<SampleService>();
    std::unique_ptr<AppController> c;
    std::unique_ptr<RootScreen> root;

    // `animate` makes the demo engine take its scripted time, so a running check can be shown.
    explicit Sample(DemoOptions options = {},
                    std::chrono::milliseconds diagnose = std::chrono::milliseconds(1), bool animate = false) {
        const std::chrono::milliseconds quick(1);
        // Eight of the nine steps take 1 ms; only the fourth, the diagnosis, can be lengthened by
        // the caller to catch a check halfway.
        options.timing = DemoTiming{quick, quick, quick, diagnose, quick, quick, quick, quick, quick};
        options.build = BuildSettings::defaults();
        options.now = [] { return StillTime::get().now(); };
        options.directDomains = {QStringLiteral("example.com"), QStringLiteral("xn--e1afmkfd.xn--p1ai")};
        engine = std::make_unique<SampleEngine>(animate, options);
        AppController::Options o;
        o.build = BuildSettings::defaults();
        o.service = service;
        o.push = std::make_shared<SamplePush>();
        // The controller reads the same clock as the engine above, so dates worked out by either
        // agree in one picture.
        o.now = [] { return StillTime::get().now(); };
        c = std::make_unique<AppController>(*engine, o);
        root = std::make_unique<RootScreen>(*c);
        root->resize(Metrics::windowWidth, Metrics::windowHeight);
        root->show();
        // Blocks in a nested event loop until the controller is ready. Callers can therefore
        // navigate as soon as the constructor returns.
        QCoro::waitFor(c->init());
        settleFor(20);
    }
};

bool save(const QDir& dir, const QString& stem, QWidget& w, int& written) {
    bool ok = true;
    for (const double scale : {1.0, 2.0}) {
        // The size is in device pixels: a 400 × 800 widget gives 800 × 1600 at 2×. The device
        // pixel ratio set next keeps the painting in logical coordinates, so the layout is the
        // same at both scales.
        QImage image(w.size() * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        // A new QImage holds uninitialised memory, and rendering with DrawChildren alone leaves
        // out the window's own background, so the fill must come first.
        image.fill(Colors::background);
        w.render(&image, {}, {}, QWidget::DrawChildren);
        const QString file =
            dir.filePath(stem + (scale == 1.0 ? QStringLiteral(".png") : QStringLiteral("@2x.png")));
        if (image.save(file)) {
            ++written;
        } else {
            QTextStream(stderr) << "screens: cannot write " << file << '\n';
            ok = false;
        }
    }
    return ok;
}

// The window as it is, then scrolled to the end of its column when it is longer.
bool both(const QDir& dir, const QString& stem, Sample& s, int& written, int = 0) {
    // Past the page's slide-in and the rings' growth.
    settleFor(800);
    bool ok = save(dir, stem, *s.root, written);
    // An open page takes precedence over the tab, so the column scrolled below belongs to the page
    // if there is one.
    QWidget* screen = s.root->pageScreen() ? s.root->pageScreen() : s.root->tabScreen();
    if (auto* scroll = screen ? screen->findChild<QScrollArea*>() : nullptr) {
        QScrollBar* bar = scroll->verticalScrollBar();
        // A maximum of 0 means the whole column fits, and then no "-end" picture is written.
        if (bar->maximum() > 0) {
            bar->setValue(bar->maximum());
            settleFor(50);
            ok = save(dir, stem + QStringLiteral("-end"), *s.root, written) && ok;
            // Back to the top, because the next picture may be of the same screen, as with
            // account-split and account-split-error.
            bar->setValue(0);
        }
    }
    return ok;
}

} // namespace

// Each block below builds its own Sample and drops it at the closing brace, so no account state
// carries over to the next. A failed picture only clears `ok`; the remaining ones are still made.
bool renderAccountScreens(const QDir& dir) {
    int written = 0;
    bool ok = true;
    {
        Sample s;
        s.c->nav().selectTab(AppTab::subs);
        ok = both(dir, QStringLiteral("account-subs"), s, written, 0) && ok;
        s.c->nav().selectTab(AppTab::split);
        ok = both(dir, QStringLiteral("account-split"), s, written, 0) && ok;
        if (auto* split = qobject_cast<SplitScreen*>(s.root->tabScreen())) {
            // This name lies under example.com, which Sample already puts among the direct
            // domains.
            split->field()->setText(QStringLiteral("portal.example.com"));
            split->add();
        }
        ok = both(dir, QStringLiteral("account-split-error"), s, written, 0) && ok;
        s.c->nav().selectTab(AppTab::help);
        ok = both(dir, QStringLiteral("account-help"), s, written, 0) && ok;
        s.c->nav().openPage(AppPage::renew);
        ok = both(dir, QStringLiteral("account-renew"), s, written, 0) && ok;
        s.c->nav().back();
        s.c->nav().openPage(AppPage::settings);
        ok = both(dir, QStringLiteral("account-settings"), s, written, 1650) && ok;
        s.c->nav().openPage(AppPage::country);
        ok = both(dir, QStringLiteral("account-country"), s, written, 0) && ok;
        // The country page was opened on top of settings, so it takes two steps back to leave
        // both.
        s.c->nav().back();
        s.c->nav().back();
        s.c->nav().openPage(AppPage::support);
        ok = both(dir, QStringLiteral("account-support"), s, written, 0) && ok;
        s.c->nav().back();
        s.c->nav().openPage(AppPage::guide);
        ok = both(dir, QStringLiteral("account-guide"), s, written, 1700) && ok;
        s.c->nav().back();
        s.c->nav().openPage(AppPage::diag);
        settleFor(5);
        ok = both(dir, QStringLiteral("account-diag"), s, written, 0) && ok;
    }
    {
        DemoOptions expired;
        expired.phase = VpnPhase::expired;
        Sample s(expired);
        s.c->nav().selectTab(AppTab::subs);
        ok = both(dir, QStringLiteral("account-subs-expired"), s, written, 0) && ok;
        s.c->nav().openPage(AppPage::settings);
        ok = both(dir, QStringLiteral("account-settings-expired"), s, written, 0) && ok;
    }
    {
        DemoOptions free;
        free.free = true;
        Sample s(free);
        s.c->nav().selectTab(AppTab::subs);
        ok = both(dir, QStringLiteral("account-subs-free"), s, written, 0) && ok;
    }
    {
        DemoOptions failing;
        failing.phase = VpnPhase::error;
        // The 3000 ms diagnosis outlasts the 800 ms that both() lets pass before its picture, so
        // account-diag-running shows the check under way. The further 3000 ms below carry it past
        // its end for account-diag-problem.
        Sample s(failing, std::chrono::milliseconds(3000), true);
        s.service->tariffsFail = true;
        s.c->nav().openPage(AppPage::renew);
        ok = both(dir, QStringLiteral("account-renew-failed"), s, written, 0) && ok;
        s.c->nav().back();
        s.c->nav().openPage(AppPage::diag);
        ok = both(dir, QStringLiteral("account-diag-running"), s, written, 0) && ok;
        settleFor(3000);
        ok = both(dir, QStringLiteral("account-diag-problem"), s, written, 0) && ok;
    }
    QTextStream(stdout) << "screens: " << written << " account screen files\n";
    return ok;
}

} // namespace torrelin
