/*
 * Writes a one-line message to standard error and ends the process with status 1.
 */
#include "lib/run.h"

#include <cstdio>
#include <cstdlib>

namespace dm {

void run() {
    std::fputs("the window shell is not built yet\n", stderr);
    std::exit(1);
}

}  // namespace dm
