#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace torrelin::platform {

// Which kind of step an operating-system call failed in. Callers word their log lines by it
// ("RunOnce: код 5" for an open, "RunOnce: запись, код 5" for a write), so every
// implementation maps its own failures onto the same steps.
enum class OsStep {
    load,   // a system library could not be loaded
    open,   // a key, file or service could not be opened or created
    read,   // a value or setting could not be read
    write,  // a value or setting could not be written
    remove, // a value could not be deleted
    call,   // any other system call
};

// A failed operating-system call: the step, the function that failed (for example
// "RegOpenKeyEx", "InternetSetOption", "gsettings"), the system's error code (a Win32 error
// code on Windows, errno or an exit status elsewhere) and the system's own text, if any.
struct OsError {
    OsStep step = OsStep::call;
    std::string function;
    std::uint32_t code = 0;
    std::string message;

    // "InternetSetOption: код 87 (The parameter is incorrect.)"; the part in brackets only
    // when the system gave a text.
    std::string text() const;
};

// The value of a call that can fail. A tiny stand-in for std::expected, which this
// compiler does not offer yet.
template <typename T> class OsResult {
public:
    OsResult(T value) : _v(std::in_place_index<0>, std::move(value)) {}
    OsResult(OsError error) : _v(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return _v.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    const T& value() const& { return std::get<0>(_v); }
    T& value() & { return std::get<0>(_v); }
    T&& value() && { return std::get<0>(std::move(_v)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }

    // Only when !ok().
    const OsError& error() const { return std::get<1>(_v); }

    std::optional<T> toOptional() const& { return ok() ? std::optional<T>(value()) : std::nullopt; }

private:
    std::variant<T, OsError> _v;
};

// Outcome of a call that gives nothing back.
struct Done {};
using OsStatus = OsResult<Done>;
inline OsStatus success() {
    return OsStatus(Done{});
}

} // namespace torrelin::platform
