#include "lib/commands.h"

namespace dm {

// Not built yet: answers a code the page shows as its general error.
CommandResult session(AuthState&) {
    return fail("not_implemented");
}

}  // namespace dm
