/*
 * Puts the program on the desktop: it turns the connection state into tray texts and icons, and
 * routes window and tray actions to the controller. Each change signal from the controller leads
 * to `applyTray`, which computes a TrayLook and touches only the parts that differ from the last
 * ones applied. Closing the window is intercepted by the event filter and handed to the controller
 * as a request, while the real exit goes through `exitApp`. The exiting flag is what stops tray
 * updates and lets the close event through from then on.
 */
#include "app/shell.h"

#include "core/base/async.h"

#include <QCloseEvent>
#include <QDebug>
#include <QFile>
#include <QImageReader>
#include <QPixmap>
#include <QWidget>

// The icons live in a resource of the static library: it must be registered by name, outside
// any namespace.
static void registerIconResources() {
    Q_INIT_RESOURCE(icons);
}

namespace torrelin {

void initShellResources() {
    registerIconResources();
}

// An unreadable file gives a null icon rather than an error, and `trayImage` relies on that to
// keep it out of its cache.
QIcon pngIcon(const QString& path) {
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

namespace {

const QString kAutostartName = QStringLiteral("Torrelin");

} // namespace

QString trayStatusText(const ConnState& state) {
    switch (state.phase) {
    case VpnPhase::noAccount:
        return QStringLiteral("войдите по ключу");
    case VpnPhase::ready:
        return QStringLiteral("отключено");
    case VpnPhase::connecting:
        return QStringLiteral("подключаемся…");
    case VpnPhase::protected_:
        return QStringLiteral("защищено");
    case VpnPhase::bypass:
        return QStringLiteral("сложная сеть");
    case VpnPhase::error:
        // The error kind is read in the error phase only. A kind other than a captive portal or a
        // missing network gets the general text.
        switch (state.errorKind) {
        case ErrorKind::captive:
            return QStringLiteral("Wi-Fi просит войти");
        case ErrorKind::offline:
            return QStringLiteral("нет интернета");
        default:
            return QStringLiteral("нет соединения");
        }
    case VpnPhase::expired:
        return QStringLiteral("подписка закончилась");
    case VpnPhase::deleted:
        return QStringLiteral("устройство удалено");
    case VpnPhase::keyReset:
        return QStringLiteral("ключ сменён");
    case VpnPhase::trialUsed:
        return QStringLiteral("пробный уже был");
    case VpnPhase::deviceLimit:
        return QStringLiteral("лимит устройств");
    case VpnPhase::freeOver:
        return QStringLiteral("бесплатные ГБ закончились");
    }
    // Reached only by a value outside the listed phases. The switch has no default, so a compiler
    // can warn when a new phase lacks a text.
    return QStringLiteral("отключено");
}

TrayLook trayLook(const ConnState& state) {
    TrayLook look;
    switch (state.phase) {
    case VpnPhase::protected_:
        look.icon = QStringLiteral("on");
        break;
    case VpnPhase::bypass:
        look.icon = QStringLiteral("bypass");
        break;
    case VpnPhase::connecting:
        look.icon = QStringLiteral("busy");
        break;
    case VpnPhase::noAccount:
    case VpnPhase::ready:
        look.icon = QStringLiteral("off");
        break;
    // The error phase and the account stops, such as an expired subscription or a full device
    // limit, share one icon, and the tooltip tells them apart.
    default:
        look.icon = QStringLiteral("error");
        break;
    }
    look.tooltip = QStringLiteral("Torrelin · ") + trayStatusText(state);
    // Connecting and bypass count as running, so the menu offers to disconnect in both and an
    // attempt can be cancelled before it succeeds.
    const bool running = state.phase == VpnPhase::connecting || state.phase == VpnPhase::protected_ ||
                         state.phase == VpnPhase::bypass;
    look.toggleLabel = running ? QStringLiteral("Отключить") : QStringLiteral("Подключить");
    return look;
}

QString autostartCommand(const QString& executable, bool minimized) {
    // The quotes keep a path with spaces in one piece: C:\My Apps\t.exe with minimized set becomes
    // "C:\My Apps\t.exe" --minimized.
    return u'"' + executable + u'"' + (minimized ? QStringLiteral(" --minimized") : QString());
}

bool setAutostart(platform::LogonCommands& logon, const QString& executable, bool enable, bool minimized) {
    const std::string name = kAutostartName.toStdString();
    // `minimized` matters only when enabling, since removal needs just the name.
    const platform::OsStatus status =
        enable ? logon.setAutostart(name, autostartCommand(executable, minimized).toStdString())
               : logon.removeAutostart(name);
    return status.ok();
}

// The base class is initialised first and takes its values from `options` before they are moved
// into `_o`.
DesktopShell::DesktopShell(AppController& controller, VpnEngineApi& engine, platform::UserSession& session,
                           Options options, QObject* parent)
    : QtDesktop(engine, session, options.shutdownLimit, options.quit, parent), _controller(controller),
      _o(std::move(options)) {
    initShellResources();
}

DesktopShell::~DesktopShell() {
    if (_window) {
        _window->removeEventFilter(this);
    }
    // The tray icon goes before the menu it points to: `_menu` is a member and is destroyed only
    // after this body. Both pointers here are QPointers, so an object that was deleted earlier
    // reads as null.
    if (_tray) {
        delete _tray;
    }
}

void DesktopShell::initWindow(QWidget* window) {
    try {
        _window = window;
        setWindow(window);
        window->setWindowTitle(QStringLiteral("Torrelin"));
        window->setWindowFlag(Qt::FramelessWindowHint);
        window->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
        // The screens lay themselves out for one size; whoever made the window chose it.
        window->setFixedSize(window->size());
        window->installEventFilter(this);
    } catch (const std::exception& e) {
        qDebug().noquote() << "window init failed: " << e.what();
    }
}

bool DesktopShell::initTray() {
    // A value given in the options wins over Qt's answer, which lets the caller force either case.
    const bool available = _o.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());
    if (!available) {
        qDebug().noquote() << "tray: TrayIcon.create() вернул null";
        return false;
    }
    try {
        auto* tray = new QSystemTrayIcon(this);
        // QSystemTrayIcon does not take ownership of its context menu, so the shell keeps it.
        _menu = std::make_unique<QMenu>();
        QObject::connect(_menu->addAction(QStringLiteral("Открыть")), &QAction::triggered, this,
                         [this] { showWindow(); });
        _toggle = _menu->addAction(QStringLiteral("Подключить"));
        QObject::connect(_toggle, &QAction::triggered, this, [this] { trayToggle(); });
        _menu->addSeparator();
        QObject::connect(_menu->addAction(QStringLiteral("Выход")), &QAction::triggered, this,
                         [this] { exitApp(); });
        tray->setContextMenu(_menu.get());
        QObject::connect(
            tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
                // A right click arrives with another reason and is left to the context menu.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    showWindow();
                }
            });
        _tray = tray;
        setTray(tray);
        // Forced, because no last values exist to compare with yet, and done before the icon is
        // shown so that it never appears blank.
        applyTray(true);
        tray->show();
        // The connection is kept so that `exitApp` can cut it.
        _listening = QObject::connect(&_controller, &AppController::changed, this, [this] { applyTray(); });
        return true;
    } catch (const std::exception& e) {
        qDebug().noquote() << "tray init failed: " << e.what();
        delete _tray;
        _menu.reset();
        setTray(nullptr);
        return false;
    }
}

QIcon DesktopShell::trayImage(const QString& name) {
    if (const auto it = _icons.constFind(name); it != _icons.constEnd()) {
        return *it;
    }
    QIcon icon;
    for (const char* extension : {".png", ".ico"}) {
        const QString path = QStringLiteral(":/icons/tray_") + name + QLatin1String(extension);
        if (QFile::exists(path)) {
            icon = QLatin1String(extension) == u".png" ? pngIcon(path) : QIcon(path);
            break;
        }
    }
    // A missing image is not cached, so the next call looks for the files again.
    if (!icon.isNull()) {
        _icons.insert(name, icon);
    }
    return icon;
}

void DesktopShell::applyTray(bool force) {
    if (!_tray || _exiting) {
        return;
    }
    try {
        const TrayLook look = trayLook(_controller.status().state());
        // Each part is compared on its own: going from ready to no account changes the tooltip but
        // leaves the icon and the label untouched.
        if (force || _lastIcon != look.icon) {
            _tray->setIcon(trayImage(look.icon));
            _lastIcon = look.icon;
            ++_applied.icon;
        }
        if (force || _lastTooltip != look.tooltip) {
            _tray->setToolTip(look.tooltip);
            _lastTooltip = look.tooltip;
            ++_applied.tooltip;
        }
        if (_toggle && (force || _lastLabel != look.toggleLabel)) {
            _toggle->setText(look.toggleLabel);
            _lastLabel = look.toggleLabel;
            ++_applied.label;
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "tray update failed: " << e.what();
    }
}

void DesktopShell::trayToggle() {
    const VpnPhase phase = _controller.status().state().phase;
    // Connecting cannot work without a usable account, so the window opens to show the reason.
    if (phase == VpnPhase::noAccount || isAccountStop(phase)) {
        showWindow();
        return;
    }
    launch(_controller.connection().toggle(), QStringLiteral("tray toggle"));
}

void DesktopShell::showWindow() {
    // A late tray click or notification must not bring the window back while the program is
    // leaving.
    if (_exiting) {
        return;
    }
    QtDesktop::showWindow();
}

void DesktopShell::hideWindow() {
    QtDesktop::hideWindow();
}

void DesktopShell::close() {
    launch(_controller.closing().request(), QStringLiteral("close"));
}

void DesktopShell::onWindowClose() {
    // A window that is already hidden has nothing to close, so a repeated close request ends here.
    if (!_window || !_window->isVisible()) {
        return;
    }
    // The question about the tray must be seen before it is asked.
    if (_window->isMinimized() && !_controller.prefs().trayHintShown) {
        showWindow();
    }
    close();
}

bool DesktopShell::eventFilter(QObject* watched, QEvent* event) {
    // The event is ignored and swallowed, so Qt does not close the window itself and the
    // controller can decide later. Once the exit has begun the event passes through.
    if (watched == _window && event->type() == QEvent::Close && !_exiting) {
        event->ignore();
        onWindowClose();
        return true;
    }
    return QtDesktop::eventFilter(watched, event);
}

void DesktopShell::exitApp() {
    if (_exiting) {
        return;
    }
    // Set before the base class starts its exit, so a second call returns at once and close events
    // met on the way are no longer intercepted.
    _exiting = true;
    QObject::disconnect(_listening);
    QtDesktop::exitApp();
}

} // namespace torrelin
