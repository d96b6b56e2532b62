#include "lib/commands.h"

namespace dm {

// Not built yet: answers a code the page shows as its general error.
CommandResult play(AuthState&, const std::string&) {
    return fail("not_implemented");
}

}  // namespace dm
