// Windows: the top-level window's session-end messages. A proxy of ours is switched to direct
// at once (the session may end before the event loop runs again) and given back if the end is
// cancelled; a real end then runs the orderly exit. Builds on Windows only.
#include "core/system/sessionend.h"
#include "runner/runner.h"

#include <QAbstractNativeEventFilter>
#include <QTimer>

#include <windows.h>

namespace torrelin::runner {

namespace {

class SessionEndFilter : public QAbstractNativeEventFilter {
public:
    SessionEndFilter(platform::InternetSettings& internet, std::function<void()> stop)
        : _proxy(internet), _stop(std::move(stop)) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override {
        if (type != "windows_generic_MSG") {
            return false;
        }
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_QUERYENDSESSION) {
            _proxy.switchOff();
            *result = TRUE;
            return true;
        }
        if (msg->message == WM_ENDSESSION) {
            const bool ending = msg->wParam != FALSE;
            _proxy.sessionEnded(ending);
            if (ending) {
                QTimer::singleShot(0, _stop);
            }
        }
        return false;
    }

private:
    SessionEndProxy _proxy;
    std::function<void()> _stop;
};

} // namespace

bool watchSessionEnd(QCoreApplication& app, platform::InternetSettings& internet,
                     std::function<void()> stop) {
    app.installNativeEventFilter(new SessionEndFilter(internet, std::move(stop)));
    return true;
}

} // namespace torrelin::runner
