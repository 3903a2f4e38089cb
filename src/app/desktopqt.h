#pragma once

#include "app/desktop.h"
#include "core/base/engineapi.h"

#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <chrono>
#include <functional>

namespace torrelin {

namespace platform {
class UserSession;
}

// The desktop facilities over Qt: QDesktopServices opens addresses and folders, the clipboard
// stands in for a share sheet (desktop Qt has none), and the window and tray are whatever
// start-up hands in.
class QtDesktop : public Desktop {
    Q_OBJECT
public:
    // `quit` ends the process once the engine is down (default: the event loop exits with 0).
    QtDesktop(VpnEngineApi& engine, platform::UserSession& session,
              std::chrono::milliseconds shutdownLimit = std::chrono::seconds(6),
              std::function<void()> quit = {}, QObject* parent = nullptr);

    void setWindow(QWidget* window);
    void setTray(QSystemTrayIcon* tray) { _tray = tray; }

    bool openUrl(const QUrl& url) override;
    bool openFolder(const QString& path) override;
    bool shareText(const QString& subject, const QString& text) override;
    void copyText(const QString& text) override;
    void showWindow() override;
    void hideWindow() override;
    bool windowHidden() const override { return _hidden; }
    bool applicationHidden() const override;
    bool hasTray() const override { return _tray != nullptr; }
    QCoro::Task<std::optional<std::chrono::milliseconds>> userIdle() override;
    void exitApp() override;

private:
    void _finishExit();

    VpnEngineApi& _engine;
    platform::UserSession& _session;
    std::chrono::milliseconds _shutdownLimit;
    std::function<void()> _quit;
    QPointer<QWidget> _window;
    QPointer<QSystemTrayIcon> _tray;
    bool _hidden = true;
    bool _exiting = false;
    bool _exited = false;
};

} // namespace torrelin
