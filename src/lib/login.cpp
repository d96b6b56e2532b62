#include "lib/commands.h"

namespace dm {

// Not built yet: answers a code the page shows as its general error.
CommandResult login(AuthState&, const std::string&, const std::string&, bool, bool) {
    return fail("not_implemented");
}

}  // namespace dm
