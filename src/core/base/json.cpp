#include "core/base/json.h"

namespace torrelin {

QString jsonText(const Json& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return QString::fromStdString(value.dump());
}

} // namespace torrelin
