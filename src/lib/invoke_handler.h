// The command dispatcher: recognises the page's ten commands by exact name, runs the three
// settings commands at once on the calling (window) thread and the other seven as detached tasks
// on the shared run time, takes their arguments, and answers each call exactly once.
#pragma once

#include "ipc/command_call.h"

namespace dm {

// Takes ownership of the call. Answers false, leaving the call unanswered, when the name is none
// of the ten (the shell then answers that the command is not found); otherwise true, after the
// answer was sent (at once) or the task was started.
bool invoke_handler(CommandCall call, CommandHost& host);

}  // namespace dm
