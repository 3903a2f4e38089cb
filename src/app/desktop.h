#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace torrelin {

// The desktop facilities the controller uses: the outside opener, the clipboard, the window
// and the tray. The program gets the Qt one (`QtDesktop`); tests hand in one that records.
class Desktop : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Desktop() override = default;

    // False when the platform's opener refused.
    virtual bool openUrl(const QUrl& url) = 0;
    virtual bool openFolder(const QString& path) = 0;
    // The system share facility; false when there is none or it failed.
    virtual bool shareText(const QString& subject, const QString& text) = 0;
    virtual void copyText(const QString& text) = 0;

    virtual void showWindow() = 0;
    virtual void hideWindow() = 0;
    virtual bool windowHidden() const = 0;
    // The application is in the background as a whole (suspended or hidden by the system).
    virtual bool applicationHidden() const = 0;
    virtual bool hasTray() const = 0;
    // Time since the last keyboard or mouse input; absent when the system does not tell.
    virtual QCoro::Task<std::optional<std::chrono::milliseconds>> userIdle() = 0;
    // The orderly exit: engine shutdown within its limit, tray and window gone, process ends.
    virtual void exitApp() = 0;

signals:
    // The application's lifecycle state or the window's visibility changed.
    void visibilityChanged();
};

} // namespace torrelin
