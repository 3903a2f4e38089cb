// The plain-text problem report for support.

#include "core/base/log.h"
#include "core/engine/engine.h"
#include "core/engine/errors.h"
#include "core/engine/supportreport.h"

namespace torrelin {

QString VpnEngine::reportText() {
    try {
        const DeviceInfo& dev = device();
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
        s.phase = _draft.phase;
        s.mode = _draft.mode;
        s.route = _draft.route;
        if (_profile) {
            s.profileRemarks = _profile->remarks;
            if (const auto ep = _profile->primary()) {
                s.profileTransport = ep->transport();
            }
        }
        s.notice = _draft.notice;
        s.downMbps = _draft.downMbps;
        s.errorTitle = _draft.errorTitle;
        s.errorKind = _draft.errorKind;
        s.errorText = _draft.errorText;
        s.network = _draft.network.value_or(QString());
        s.coreFound = _xray->exists();
        s.country = _settings.country;
        s.directDomains = _settings.directDomains.size();
        if (_draft.update) {
            s.updateVersion = _draft.update->version;
        }
        s.logTail = log.tail();
        return log.redact(supportReport(s));
    } catch (...) {
        return log.redact(QStringLiteral("ошибка отчёта: ") + failureText(std::current_exception()) +
                          QLatin1Char('\n'));
    }
}

} // namespace torrelin
