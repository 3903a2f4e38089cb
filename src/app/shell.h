#pragma once

#include "app/controller.h"
#include "app/desktopqt.h"
#include "platform/logoncommands.h"

#include <QAction>
#include <QHash>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace torrelin {

// What the tray shows for one state: the icon's name ("on", "bypass", "busy", "error", "off"),
// the tooltip and the label of the menu's connect item.
struct TrayLook {
    QString icon;
    QString tooltip;
    QString toggleLabel;

    bool operator==(const TrayLook&) const = default;
};
QString trayStatusText(const ConnState& state);
TrayLook trayLook(const ConnState& state);

// Makes the tray and application icons reachable (":/icons"); safe to call often.
void initShellResources();
// An icon from a PNG file, read by Qt's own decoder: a reader left to find the format itself
// first loads every image-format plugin to ask it, a few milliseconds of the start.
QIcon pngIcon(const QString& path);

// The logon entry "Torrelin": the quoted executable, plus " --minimized" when asked. Removing
// an entry that does not exist succeeds.
bool setAutostart(platform::LogonCommands& logon, const QString& executable, bool enable, bool minimized);
QString autostartCommand(const QString& executable, bool minimized);

// The program's presence on the desktop: the one window (shown, hidden, minimised, dragged,
// closed through the controller's close handling), the tray icon with its tooltip and menu,
// and the orderly exit that always lets the engine give the system proxy back first.
class DesktopShell : public QtDesktop {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds shutdownLimit{6000};
        // Ends the process (default: the event loop exits with 0).
        std::function<void()> quit;
        // Whether the desktop has a notification area; absent: ask Qt.
        std::optional<bool> trayAvailable;
    };

    // Counts of what was applied to the tray, to see that repeats change nothing.
    struct TrayApplied {
        int icon = 0;
        int tooltip = 0;
        int label = 0;
    };

    DesktopShell(AppController& controller, VpnEngineApi& engine, platform::UserSession& session,
                 Options options, QObject* parent = nullptr);
    ~DesktopShell() override;

    // Frameless, fixed at its size, its close button handed to `onWindowClose`.
    void initWindow(QWidget* window);
    // False when there is no tray; closing the window then ends the program.
    bool initTray();

    void showWindow() override;
    void hideWindow() override;
    // The close button: the controller decides between the tray, the question and the exit.
    void close();
    void onWindowClose();
    void exitApp() override;
    bool exiting() const { return _exiting; }

    // The tray's connect item: an account that stopped shows the window instead.
    void trayToggle();
    void applyTray(bool force = false);

    QSystemTrayIcon* trayIcon() const { return _tray; }
    QMenu* trayMenu() const { return _menu.get(); }
    QAction* toggleAction() const { return _toggle; }
    const TrayApplied& trayApplied() const { return _applied; }
    std::optional<QString> lastIconName() const { return _lastIcon; }

    // The image of a tray icon name: the PNG asset, else the ICO one; cached by name.
    QIcon trayImage(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppController& _controller;
    Options _o;
    QPointer<QWidget> _window;
    QPointer<QSystemTrayIcon> _tray;
    std::unique_ptr<QMenu> _menu;
    QPointer<QAction> _toggle;
    QHash<QString, QIcon> _icons;
    std::optional<QString> _lastIcon;
    std::optional<QString> _lastTooltip;
    std::optional<QString> _lastLabel;
    TrayApplied _applied;
    QMetaObject::Connection _listening;
    bool _exiting = false;
};

} // namespace torrelin
