/*
 * Turns exceptions into log text and sorts core start failures by the opening words of their
 * message, so the Russian prefixes here must stay identical to those the lower layers write; a
 * reworded message still compiles but falls through to `other`, losing the port or core verdict.
 */
#include "core/engine/errors.h"

#include "core/subscription/subclient.h"

namespace torrelin {

QString failureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const XrayException& e) {
        return e.text();
    } catch (const SubError& e) {
        return e.text();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("неизвестная ошибка");
    }
}

StartFailure classifyStartFailure(const XrayException& error) {
    const QString& message = error.message();
    if (message.startsWith(QStringLiteral("порт занят"))) {
        return StartFailure::portBusy;
    }
    if (message.startsWith(QStringLiteral("не запустить ядро")) ||
        message.startsWith(QStringLiteral("не найдено ядро"))) {
        return StartFailure::coreBroken;
    }
    return StartFailure::other;
}

} // namespace torrelin
