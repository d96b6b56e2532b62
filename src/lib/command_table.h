// The page's ten commands, one row each: the name the page calls, where the command runs, and
// the handler that reads its arguments and runs its body. A new command is one new row in
// command_table.cpp (with its body beside the others in lib/).
#pragma once

#include <span>
#include <string_view>

#include "ipc/call_args.h"
#include "ipc/command_call.h"
#include "lib/commands.h"

namespace dm {

enum class Runs {
    on_window_thread,  // at once, on the thread that delivered the call, answered before it returns
    as_task,           // a detached task on the shared run time, answered when it ends
};

struct CommandRow {
    std::string_view name;
    Runs runs;
    // Reads every argument before it runs the body; an argument that fails answers the first
    // failure and the body does not run.
    CommandResult (*handle)(CallArgs& args, CommandHost& host);
    // Reads the arguments as `handle` does and runs nothing: the values read, one for each key in
    // the order read, null for those not read once a read failed.
    nlohmann::json (*read_only)(CallArgs& args);
};

std::span<const CommandRow> command_table();

// The row of exactly `name` (byte for byte, case-sensitive), or null.
const CommandRow* find_command(std::string_view name);

}  // namespace dm
