/*
 * Joins function, code and optional message into one log line, with a general word for an empty
 * function.
 */
#include "platform/oserror.h"

namespace torrelin::platform {

std::string OsError::text() const {
    std::string out = function.empty() ? std::string("ошибка") : function;
    out += ": код " + std::to_string(code);
    if (!message.empty()) {
        out += " (" + message + ")";
    }
    return out;
}

} // namespace torrelin::platform
