// The launcher's whole start-up: assembles the application from the shell's building blocks,
// builds the built-in context and gives the main thread to the window loop.
#pragma once

namespace dm {

[[noreturn]] void run();

}  // namespace dm
