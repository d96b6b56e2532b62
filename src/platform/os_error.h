// The failure of one call of the operating system: the system's own code and the name of the call
// that gave it ("open", "rename", "connect", ...). Codes compare as `std::error_code`s do, whatever
// the call. `message()` is the system's own description alone: the text that reaches the page
// where a failure's message is shown. `describe()` puts the call's name in front of it, for
// diagnostics and developer messages.
//
//   if (::fsync(fd) != 0) return Err{OsError::from_call("fsync", errno)};
//   if (error == std::errc::no_space_on_device) ...;  // the code, whatever the call
//   error.describe();                                  // "fsync: No space left on device"
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>

namespace dm {

class OsError {
public:
    OsError() = default;
    // A code that no call gave: a rule of ours refused before the system was asked (EINVAL for a
    // NUL in a name, say).
    OsError(std::error_code code) : m_code(code) {}
    OsError(int code, const std::error_category& category) : m_code(code, category) {}

    // `call` names the call that failed; it must outlive the error (a string literal).
    static OsError from_call(const char* call, std::error_code code) { return OsError(call, code); }
    // An `errno` value.
    static OsError from_call(const char* call, int errno_code) {
        return OsError(call, std::error_code(errno_code, std::generic_category()));
    }

    const std::error_code& code() const { return m_code; }
    int value() const { return m_code.value(); }
    const std::error_category& category() const { return m_code.category(); }
    // The call's name; empty when no call gave the code.
    std::string_view call() const { return m_call; }
    // The system's own description of the code ("No such file or directory").
    std::string message() const { return m_code.message(); }
    // "rename: No such file or directory"; the message alone when no call gave the code.
    std::string describe() const;

    friend bool operator==(const OsError& a, std::errc b) { return a.m_code == b; }
    friend bool operator==(const OsError& a, const std::error_code& b) { return a.m_code == b; }

private:
    OsError(const char* call, std::error_code code) : m_code(code), m_call(call) {}

    std::error_code m_code;
    const char* m_call = "";
};

// describe(), for test diagnostics.
std::ostream& operator<<(std::ostream& out, const OsError& error);

}  // namespace dm
