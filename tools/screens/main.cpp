// Renders the interface offscreen into PNG files, so the whole look can be reviewed without
// running the program: the root window in every demo scenario, the sign-in screen and the
// update prompts, the account screens, every icon at 96 × 96 px, the painters per connection
// state and a sheet of the common controls, each at 1× and 2×.
#include "accountscreens.h"
#include "app/controller.h"
#include "app/demoengine.h"
#include "app/startup.h"
#include "core/base/async.h"
#include "core/base/models.h"
#include "platform/platform.h"
#include "stilltime.h"
#include "ui/program.h"
#include "ui/screens/onboarding.h"
#include "ui/screens/root.h"
#include "ui/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/cards.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/indicators.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/painters.h"
#include "ui/widgets/toggles.h"
#include "ui/widgets/updateprompt.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QTextStream>
#include <QVBoxLayout>

#include <functional>

using namespace torrelin;

namespace {

// The phases shootPainters() goes through. Each gives an orb and a hero picture at two scales, so
// the 12 phases make 48 files.
const QList<VpnPhase> phases = {
    VpnPhase::noAccount, VpnPhase::ready,     VpnPhase::connecting,  VpnPhase::protected_,
    VpnPhase::bypass,    VpnPhase::error,     VpnPhase::expired,     VpnPhase::deleted,
    VpnPhase::keyReset,  VpnPhase::trialUsed, VpnPhase::deviceLimit, VpnPhase::freeOver,
};

// Puts pictures into one folder by three routes: painter callbacks through both() and one(), a
// loose widget through widget(), and a window already laid out through shot(). All of them end in
// save(), which keeps the count.
class Writer {
public:
    explicit Writer(const QDir& dir) : _dir(dir) {}

    // Paints into an image of `size` logical pixels at 1× and 2×.
    bool both(const QString& stem, QSize size, const std::function<void(QPainter&)>& paint) {
        // The && stops at the first failure: if the 1× file can't be written, the 2× one isn't
        // tried. widget() and shot() try both.
        return one(stem + QStringLiteral(".png"), size, 1.0, paint) &&
               one(stem + QStringLiteral("@2x.png"), size, 2.0, paint);
    }

    // Here `file` is the full name with its suffix, unlike the stems the other methods take. The
    // callback draws in logical pixels: a 220 × 220 size at 2× gives a 440 × 440 image, with the
    // same coordinates for the callback.
    bool one(const QString& file, QSize size, double scale, const std::function<void(QPainter&)>& paint) {
        QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Colors::background);
        {
            // The painter lives in its own block so that it has finished with the image before the
            // image is saved.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            paint(p);
        }
        return save(image, file);
    }

    bool widget(const QString& stem, QWidget& w) {
        // The widgets passed here have never been shown, so Qt hasn't styled or laid them out yet.
        // Polishing and activating the layout by hand gives the size hints below their real
        // values.
        w.ensurePolished();
        if (w.layout()) {
            w.layout()->activate();
        }
        // Rows wrap their text, so the height follows from the width.
        const int height = w.hasHeightForWidth() ? w.heightForWidth(w.width()) : w.sizeHint().height();
        // Takes the larger of the two heights so that nothing is cut off: with 900 for the wrapped
        // text and a hint of 870, the widget becomes 900 high. The width stays as the caller set
        // it.
        w.resize(w.width(), std::max(height, w.sizeHint().height()));
        // The resize changed the space to share out, so the layout runs again to place the
        // children before they are drawn.
        if (w.layout()) {
            w.layout()->activate();
        }
        bool ok = true;
        for (const double scale : {1.0, 2.0}) {
            QImage image(w.size() * scale, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            image.fill(Colors::background);
            w.render(&image, {}, {}, QWidget::DrawChildren);
            // The save stands to the left of && so that it runs even when an earlier scale has
            // failed.
            ok =
                save(image, stem + (scale == 1.0 ? QStringLiteral(".png") : QStringLiteral("@2x.png"))) && ok;
        }
        return ok;
    }

    // A whole window as it is on screen.
    bool shot(const QString& stem, QWidget& w) {
        // Unlike widget(), this leaves size and layout alone, so the picture has whatever size the
        // window has now.
        bool ok = true;
        for (const double scale : {1.0, 2.0}) {
            QImage image(w.size() * scale, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            image.fill(Colors::background);
            w.render(&image, {}, {}, QWidget::DrawChildren);
            ok =
                save(image, stem + (scale == 1.0 ? QStringLiteral(".png") : QStringLiteral("@2x.png"))) && ok;
        }
        return ok;
    }

    int written() const { return _written; }

private:
    bool save(const QImage& image, const QString& file) {
        // QImage picks the format from the file's suffix, so `file` must end in one Qt can write,
        // such as .png.
        if (!image.save(_dir.filePath(file))) {
            QTextStream(stderr) << "screens: cannot write " << _dir.filePath(file) << '\n';
            return false;
        }
        ++_written;
        return true;
    }

    QDir _dir;
    int _written = 0;
};

// A sheet with every common control, roughly as the screens compose them.
QWidget* controlsSheet() {
    // Has no parent, so the caller owns the sheet. The widgets in the nested rows are created
    // without a parent too and get this one when their row is added to the column.
    auto* page = new QWidget;
    // The fixed width is what Writer::widget() measures the height against; without it the wrapped
    // texts would have no set width.
    page->setFixedWidth(Metrics::windowWidth);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    const StatePalette calm = StatePalette::calm();

    auto* chips = new QHBoxLayout;
    chips->addWidget(new StatusChip(QStringLiteral("Защищено"), StatePalette::protectedPalette()));
    chips->addWidget(new StatusChip(QStringLiteral("Нет соединения"), StatePalette::error()));
    // The stretch takes up the spare width, so the chips keep their own size at the left edge.
    chips->addStretch();
    column->addLayout(chips);
    column->addWidget(new Headline(QStringLiteral("Связь ограничена —"),
                                   QStringLiteral("режим «Сложная сеть»"), StatePalette::bypass()));
    column->addWidget(new Kicker(QStringLiteral("Настройки")));
    column->addWidget(new PrimaryButton(
        QStringLiteral("Продлить"), QStringLiteral("zap"), [] {}, calm));
    auto* busy = new PrimaryButton(
        QStringLiteral("Войти"), {}, [] {}, StatePalette::protectedPalette(), 48, 15);
    busy->setBusy(true);
    column->addWidget(busy);
    auto* ghosts = new QHBoxLayout;
    ghosts->addWidget(new GhostButton(
        QStringLiteral("Выйти совсем"), {}, [] {}, 44, false, 14.5, Colors::textPale));
    ghosts->addWidget(new GhostButton(
        QStringLiteral("Открыть бота"), QStringLiteral("send"), [] {}, 44, true));
    column->addLayout(ghosts);

    auto* tiles = new QHBoxLayout;
    tiles->addWidget(new InfoTile(QStringLiteral("Маршрут"), QStringLiteral("Германия"),
                                  new FlagCircle(QStringLiteral("DE"), 20)));
    tiles->addWidget(new InfoTile(QStringLiteral("Сеть"), QStringLiteral("Wi-Fi Дом"),
                                  new AppIcon(QStringLiteral("wifi"), 18, Colors::green)));
    column->addLayout(tiles);

    // The text contains <b> tags on purpose: the picture shows how a note treats markup, and the
    // sentence itself says that the tags are visible as text.
    column->addWidget(new NoteCard(
        QStringLiteral("Германия не отвечает — подключили Нидерланды. <b>Теги</b> видны как текст."),
        QStringLiteral("info"), Colors::cyan, QColor::fromRgba(0xFFCFF4FF), nullptr, 2));

    auto* list = new ListCard;
    list->addRow(new ListRow(QStringLiteral("Автоподключение"), QStringLiteral("Подключаться при запуске"),
                             new IconTile(QStringLiteral("zap"), 36, true),
                             new ToggleSwitch(true, [](bool) {})));
    list->addRow(new ListRow(
        QStringLiteral("Страна"), QString(), new IconTile(QStringLiteral("globe"), 36),
        new FlagCircle(QStringLiteral("NL"), 22), [] {}, true));
    list->addRow(new ListRow(
        QStringLiteral("Выйти из аккаунта"), QString(),
        new IconTile(QStringLiteral("logout"), 36, false, Colors::red), nullptr, [] {}, false, Colors::red));
    column->addWidget(list);

    auto* small = new QHBoxLayout;
    small->addWidget(new SquareIconButton(
        QStringLiteral("settings"), [] {}, 32, QStringLiteral("Настройки")));
    small->addWidget(new ToggleSwitch(false, [](bool) {}));
    small->addWidget(new RadioDot(true));
    small->addWidget(new RadioDot(false));
    small->addWidget(new RingSpinner(22, Colors::cyan, 2.4));
    // Unlike DE and NL above, this is not a two-letter country code, so the sheet also shows how
    // the circle deals with such input.
    small->addWidget(new FlagCircle(QStringLiteral("XYZ"), 22));
    small->addWidget(new ShieldMark(22));
    small->addWidget(new AppIconBadge);
    small->addStretch();
    column->addLayout(small);
    auto* progress = new ThinProgress(0.62);
    column->addWidget(progress);
    auto* lit = new GlassCard(16, 18, Colors::border, true, Colors::cyan);
    lit->column()->addWidget(new Kicker(QStringLiteral("Подсвеченная карточка")));
    column->addWidget(lit);
    return page;
}

// Each name serves twice: as the value of TORRELIN_DEMO that picks the scenario and as the end of
// the file name root-NAME. The 27 names give 54 root pictures. shootExtras() compares against
// onboard, update, updating and mandatory, so a rename must be made there too.
const QStringList scenarios = {
    QStringLiteral("ready"),       QStringLiteral("connecting"), QStringLiteral("protected"),
    QStringLiteral("bypass"),      QStringLiteral("notice"),     QStringLiteral("free"),
    QStringLiteral("error"),       QStringLiteral("offline"),    QStringLiteral("captive"),
    QStringLiteral("alldown"),     QStringLiteral("coreerror"),  QStringLiteral("expired"),
    QStringLiteral("deleted"),     QStringLiteral("keyreset"),   QStringLiteral("trialused"),
    QStringLiteral("devicelimit"), QStringLiteral("freeover"),   QStringLiteral("update"),
    QStringLiteral("updating"),    QStringLiteral("mandatory"),  QStringLiteral("onboard"),
    QStringLiteral("split"),       QStringLiteral("subs"),       QStringLiteral("help"),
    QStringLiteral("diag"),        QStringLiteral("settings"),   QStringLiteral("country"),
};

// Lets queued work run and every fade and growth reach its end; the demo engine's own timers
// are not waited for.
void settle() {
    // One second of the tool's time, not of real time, since the animations run on StillTime.
    StillTime::get().pass(std::chrono::milliseconds(1000));
}

// The program's own start-up on one demo scenario, as `TORRELIN_DEMO=NAME torrelin` runs it:
// the same hooks build the same window under the same application-wide look. Only the home
// screen's motion is stilled, so the picture shows the state rather than a frame of a fade.
struct DemoWindow {
    // Declared before `startup` because the setup passes on a plain pointer to it; being destroyed
    // in reverse order, the start-up is gone before the platform layer is. `controller` and `root`
    // are only borrowed from the start-up.
    std::unique_ptr<platform::Platform> layer = platform::systemPlatform();
    std::unique_ptr<Startup> startup;
    AppController* controller = nullptr;
    RootScreen* root = nullptr;

    explicit DemoWindow(const QString& name) {
        ProgramSetup setup;
        setup.os = layer.get();
        setup.build = BuildSettings::defaults().withSystem(QString::fromStdString(layer->systemWord()));
        // Only the demo variable gets a value and every other one reads as empty, so variables set
        // on the machine don't reach the start-up through this hook. The name is captured by value
        // because the setup outlives this constructor's argument.
        setup.env = [name](const QString& variable) {
            return variable == u"TORRELIN_DEMO" ? name : QString();
        };
        RootTiming timing;
        timing.home = HomeTiming::still();
        // With no fade or page transition, a scenario that opens a tab or page is drawn in its
        // final place.
        timing.tabFade = timing.pageTransition = std::chrono::milliseconds{0};
        // Must come before the setup is moved into Startup below, since it still reads
        // setup.build.
        StartupHooks hooks = interfaceHooks(setup.build, timing);
        hooks.trayAvailable = false;
        hooks.crashHooks = false;
        startup = std::make_unique<Startup>(std::move(setup), QStringList{}, std::move(hooks));
        // Runs the event loop until the start-up is done; only then are the controller and window
        // asked for.
        QCoro::waitFor(startup->run());
        controller = startup->controller();
        root = qobject_cast<RootScreen*>(startup->window());
        settle();
    }
};
} // namespace

// The states a scenario leads to with a click: the sign-in error and trial, the update's details
// and cards, the mandatory update running.
bool shootExtras(Writer& out, DemoWindow& demo, const QString& name) {
    // Call this after the scenario's plain root picture is taken, because the clicks below change
    // the same window. A scenario without extras falls through every test and returns true.
    bool ok = true;
    if (name == u"onboard") {
        auto* screen = demo.root->findChild<OnboardingScreen*>();
        // Three letters stand in for a key that will be refused, which leads to the
        // onboarding-error picture after the click.
        screen->field()->input()->setText(QStringLiteral("abc"));
        screen->loginButton()->click();
        settle();
        ok = out.shot(QStringLiteral("onboarding-error"), *demo.root) && ok;
        // Opens the dialog directly rather than through a button, over the window used for the
        // error picture.
        showTrialDialog(demo.root, *demo.controller);
        settle();
        ok = out.shot(QStringLiteral("onboarding-trial"), *demo.root) && ok;
    }
    if (name == u"update") {
        auto* banner = demo.root->findChild<UpdateBanner*>();
        banner->click();
        settle();
        ok = out.shot(QStringLiteral("update-details"), *demo.root) && ok;
    }
    if (name == u"updating") {
        // The settings card as the settings screen shows it, while the download runs.
        UpdateCard card(*demo.controller, *demo.controller->status().state().update);
        // Leaves 20 px on either side of the window's width, the same margins controlsSheet()
        // uses.
        card.setFixedWidth(Metrics::windowWidth - 40);
        ok = out.widget(QStringLiteral("update-card-running"), card) && ok;
    }
    if (name == u"update") {
        // The offer is an optional that is dereferenced here, so the card may be built only in
        // scenarios whose state carries an update.
        UpdateCard card(*demo.controller, *demo.controller->status().state().update);
        card.setFixedWidth(Metrics::windowWidth - 40);
        ok = out.widget(QStringLiteral("update-card"), card) && ok;
    }
    if (name == u"mandatory") {
        auto* dialog = demo.root->findChild<MandatoryUpdateDialog*>();
        // A missing dialog counts as a failure of this scenario alone: main() notes it and goes on
        // with the next one.
        if (!dialog) {
            QTextStream(stderr) << "screens: no mandatory dialog\n";
            return false;
        }
        dialog->updateButton()->click();
        settle();
        ok = out.shot(QStringLiteral("update-mandatory-running"), *demo.root) && ok;
    }
    return ok;
}

// The painters on their own, each at 1× and 2×.
bool shootPainters(Writer& out) {
    bool ok = true;
    for (const QString& icon : iconNames()) {
        // Icons go through one() at scale 1.0, so each gives a single 96 × 96 file. The lambda may
        // capture by reference because one() calls it before returning.
        ok = out.one(QStringLiteral("icon-%1.png").arg(icon), QSize(96, 96), 1.0, [&](QPainter& p) {
            paintIcon(p, icon, QRectF(0, 0, 96, 96), Colors::iconPale, 1.8);
        }) && ok;
    }
    for (const VpnPhase phase : phases) {
        const QString stem = name(phase);
        const OrbPainter orb = OrbPainter::at(phase);
        // both() calls the callback once per scale, so it must draw the same thing each time. The
        // orb is built once above and shared by this picture and the hero scene.
        ok = out.both(QStringLiteral("orb-") + stem, QSize(220, 220), [&](QPainter& p) {
            orb.paint(p, QRectF(0, 0, 220, 220));
        }) && ok;
        ok = out.both(QStringLiteral("hero-") + stem, QSize(Metrics::windowWidth, Metrics::windowHeight),
                      [&](QPainter& p) {
                          paintHeroScene(p, QSizeF(Metrics::windowWidth, Metrics::windowHeight), orb, 272,
                                         188);
                      }) &&
             ok;
    }
    // The 100 × 110 shield sits in a 140 × 150 image with 20 px free on every side, which leaves
    // room for anything painted past its edge.
    ok = out.both(QStringLiteral("shield"), QSize(140, 150), [](QPainter& p) {
        paintShield(p, QRectF(20, 20, 100, 110));
    }) && ok;
    ok = out.both(QStringLiteral("small-painters"), QSize(420, 120), [](QPainter& p) {
        // The four painters are placed by hand so that their rectangles don't overlap: they span x
        // = 20–50, 70–170, 190–212 and 230–400 of the 420 px.
        paintRing(p, QRectF(20, 20, 30, 30), Colors::cyan, 2.6);
        paintRingArc(p, QRectF(70, 10, 100, 100), 0.68, StatePalette::calm());
        paintDashedCircle(p, QRectF(190, 49, 22, 22));
        paintLit(p, QRectF(230, 10, 170, 100), Colors::cyan);
    }) && ok;
    ok = out.both(QStringLiteral("page-glow"), QSize(Metrics::windowWidth, 300), [](QPainter& p) {
        paintPageGlow(p, QRectF(0, 0, Metrics::windowWidth, 300), Colors::cyan);
    }) && ok;
    return ok;
}

// Exits with 2 for wrong usage, 1 if the folder can't be made or any step failed, and 0 otherwise.
// Failures after the folder is ready don't end the run, so one pass reports them all and still
// writes what it can.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The list starts with the program's own name, so two entries mean exactly one folder was
    // given.
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: screens FOLDER\n";
        return 2;
    }
    QDir dir(args[1]);
    // Creates the folder along with any missing parents, and also succeeds if it already exists.
    if (!dir.mkpath(QStringLiteral("."))) {
        QTextStream(stderr) << "screens: cannot create " << args[1] << '\n';
        return 1;
    }
    // Before any animation starts, so every one runs on the tool's time.
    StillTime::get();
    // The program's own preparation: theme, embedded fonts, menus.
    prepareInterface();
    // Only a warning: the pictures are still made, with whatever fonts Qt falls back to, and the
    // exit code isn't affected.
    if (!Fonts::load()) {
        QTextStream(stderr) << "screens: embedded fonts missing\n";
    }

    Writer out(dir);
    bool ok = true;
    // Every window lives to the end: a demo install still waiting on its timer must find its
    // engine when the loop runs for the next window.
    std::vector<std::unique_ptr<DemoWindow>> windows;
    for (const QString& name : scenarios) {
        windows.push_back(std::make_unique<DemoWindow>(name));
        DemoWindow& demo = *windows.back();
        // The plain picture comes first, since shootExtras() clicks its way to other states in the
        // same window.
        ok = out.shot(QStringLiteral("root-") + name, *demo.root) && ok;
        ok = shootExtras(out, demo, name) && ok;
    }
    ok = shootPainters(out) && ok;
    // The sheet has no parent, so this pointer deletes it. Like the demo windows, it is declared
    // after `app` and so destroyed before it, as Qt requires of widgets.
    std::unique_ptr<QWidget> sheet(controlsSheet());
    ok = out.widget(QStringLiteral("controls"), *sheet) && ok;
    // Writes with its own counter and prints its own total, so the number printed below covers
    // only the files that went through `out`.
    ok = renderAccountScreens(dir) && ok;

    QTextStream(stdout) << "screens: " << out.written() << " files in " << dir.absolutePath() << '\n';
    return ok ? 0 : 1;
}
