/*
 * Gives an exception a short text: a request failure gets a label for its kind, mostly followed by
 * its own message, and anything else is named by its class.
 */
#include "core/base/errortext.h"

#include "core/base/http.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace torrelin {

QString exceptionTypeName(const std::exception& error) {
    const char* raw = typeid(error).name();
    int status = 0;
    // The demangled name is allocated with malloc, so it must be released with `free`, not
    // `delete`. If demangling fails, the raw name is returned.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(raw, nullptr, nullptr, &status),
                                                     std::free);
    return QString::fromLatin1(status == 0 && demangled ? demangled.get() : raw);
}

QString describeError(const std::exception& error) {
    // The cast looks at the object's real type, so errors must arrive by reference; a copy made as
    // std::exception would lose the kind.
    if (const auto* http = dynamic_cast<const HttpError*>(&error)) {
        switch (http->kind()) {
        case HttpErrorKind::timeout:
            return QStringLiteral("таймаут");
        case HttpErrorKind::socket:
            return QStringLiteral("сокет: ") + http->message();
        case HttpErrorKind::tls:
            return QStringLiteral("TLS: ") + http->message();
        case HttpErrorKind::protocol:
            return QStringLiteral("HTTP: ") + http->message();
        case HttpErrorKind::other:
            break;
        }
    }
    return exceptionTypeName(error);
}

} // namespace torrelin
