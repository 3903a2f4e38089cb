// The plain-text problem report for support.

#include "core/base/log.h"
#include "core/engine/engine.h"
#include "core/engine/errors.h"
#include "core/engine/supportreport.h"

namespace torrelin {

QString VpnEngine::reportText() {
    try {
        const DeviceInfo& dev = _device();
        ReportSnapshot s;
        s.appVersion = _setup.build.appVersion;
        s.os = dev.os;
        s.model = dev.model;
        s.shortHwid = dev.shortHwid();
        if (_sub() && _sub()->info.expire) {
            s.expire = _sub()->info.expire;
            s.daysLeft = _sub()->info.daysLeft(_now());
        }
        if (_sub()) {
            s.notices = _sub()->notices;
        }
        s.phase = _board.draft.phase;
        s.mode = _board.draft.mode;
        s.route = _board.draft.route;
        if (_board.profile) {
            s.profileRemarks = _board.profile->remarks;
            if (const auto ep = _board.profile->primary()) {
                s.profileTransport = ep->transport();
            }
        }
        s.notice = _board.draft.notice;
        s.downMbps = _board.draft.downMbps;
        s.errorTitle = _board.draft.errorTitle;
        s.errorKind = _board.draft.errorKind;
        s.errorText = _board.draft.errorText;
        s.network = _board.draft.network.value_or(QString());
        s.coreFound = _xray->exists();
        s.country = _settings.country;
        s.directDomains = _settings.directDomains.size();
        if (_board.draft.update) {
            s.updateVersion = _board.draft.update->version;
        }
        s.logTail = log.tail();
        return log.redact(supportReport(s));
    } catch (...) {
        return log.redact(QStringLiteral("ошибка отчёта: ") + failureText(std::current_exception()) +
                          QLatin1Char('\n'));
    }
}

} // namespace torrelin
