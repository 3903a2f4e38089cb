/*
 * Carries out the controller's desktop requests through Qt and ends the process in order. The
 * window and tray arrive after construction and are held weakly, so most calls allow for either
 * being gone. Showing and hiding record the wish in `_hidden` and announce it with
 * `visibilityChanged`, which also fires when the application state changes. On exit the window is
 * hidden first, then the engine's shutdown races a timer, and both ends meet in `_finishExit`,
 * which acts once.
 */
#include "app/desktopqt.h"

#include "core/base/async.h"
#include "platform/usersession.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QTimer>

namespace torrelin {

QtDesktop::QtDesktop(VpnEngineApi& engine, platform::UserSession& session,
                     std::chrono::milliseconds shutdownLimit, std::function<void()> quit, QObject* parent)
    : Desktop(parent), _engine(engine), _session(session), _shutdownLimit(shutdownLimit),
      _quit(std::move(quit)) {
    if (!_quit) {
        _quit = [] { QCoreApplication::exit(0); };
    }
    // The cast yields null under a plain QCoreApplication, which has no application state to
    // follow; the object then works without that signal.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(app, &QGuiApplication::applicationStateChanged, this, &Desktop::visibilityChanged);
    }
}

void QtDesktop::setWindow(QWidget* window) {
    _window = window;
}

bool QtDesktop::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

bool QtDesktop::openFolder(const QString& path) {
    // On Windows this is the file manager (explorer) with the folder, as on every desktop.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool QtDesktop::shareText(const QString&, const QString&) {
    return false;
}

void QtDesktop::copyText(const QString& text) {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        app->clipboard()->setText(text);
    }
}

void QtDesktop::showWindow() {
    _hidden = false;
    if (_window) {
        _window->showNormal();
        _window->raise();
        _window->activateWindow();
    }
    emit visibilityChanged();
}

void QtDesktop::hideWindow() {
    _hidden = true;
    if (_window) {
        _window->hide();
    }
    emit visibilityChanged();
}

bool QtDesktop::applicationHidden() const {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return false;
    }
    const auto state = QGuiApplication::applicationState();
    // An inactive application, one that merely lost the focus, does not count as hidden.
    return state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden;
}

QCoro::Task<std::optional<std::chrono::milliseconds>> QtDesktop::userIdle() {
    // The layer answers from the event loop (Linux asks the desktop over D-Bus) within its own
    // bound; the wait here is only a backstop.
    auto answered = std::make_shared<Latch>();
    // Shared with the callback, because an answer that comes after the wait has ended still writes
    // here, when this coroutine's frame may be gone.
    auto idle = std::make_shared<std::optional<std::chrono::milliseconds>>();
    // Not a coroutine: clang-tidy 16 takes callables inside one for coroutines.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    _session.idleTime([answered, idle](const platform::OsResult<std::chrono::milliseconds>& result) {
        *idle = result.toOptional();
        answered->open();
    });
    // If the two seconds pass unanswered, `idle` is still empty and the caller gets an absent
    // value.
    co_await answered->wait(std::chrono::seconds(2));
    co_return *idle;
}

void QtDesktop::exitApp() {
    if (_exiting) {
        return;
    }
    // Set before `hideWindow`, whose signal may lead a listener back into `exitApp`.
    _exiting = true;
    hideWindow();
    // Whichever comes first: the engine has restored the proxy, or its time is up.
    QTimer::singleShot(_shutdownLimit, this, [this] {
        if (!_exited) {
            qDebug().noquote() << "engine shutdown failed: не уложились в срок";
            _finishExit();
        }
    });
    // The engine comes in as a parameter, not a capture: parameters are kept in the coroutine's
    // frame, while captures would die with the lambda when `exitApp` returns.
    auto shutdown = [](VpnEngineApi* engine) -> QCoro::Task<void> {
        try {
            co_await engine->shutdown();
        } catch (const std::exception& e) {
            qDebug().noquote() << "engine shutdown failed:" << e.what();
        }
    };
    QCoro::connect(shutdown(&_engine), this, [this] { _finishExit(); });
}

void QtDesktop::_finishExit() {
    if (_exited) {
        return;
    }
    // Set before the tray and window are touched, so the loser of the race, or anything closing
    // them sets off, returns at the top and `_quit` runs once.
    _exited = true;
    if (_tray) {
        _tray->hide();
        _tray->deleteLater();
    }
    if (_window) {
        _window->close();
    }
    _quit();
}

} // namespace torrelin
