/*
 * Formats an OsError as the failing call's name, a colon and the system's message, for strings and
 * streams.
 */
#include "platform/os_error.h"

#include <ostream>

namespace dm {

std::string OsError::describe() const {
    if (*m_call == '\0') return message();
    return std::string(m_call) + ": " + message();
}

std::ostream& operator<<(std::ostream& out, const OsError& error) { return out << error.describe(); }

}  // namespace dm
