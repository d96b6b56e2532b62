#include "lib/invoke_handler.h"

#include "ipc/call_args.h"
#include "ipc/guard.h"
#include "lib/command_table.h"

namespace dm {
namespace {

// Reads the arguments and runs the body; an argument error answers before the body runs.
Answer run_command(const CommandRow& row, const CommandCall& call, CommandHost& host) {
    CallArgs args(call.name, call.args, MissingKey::said);
    CommandResult result = row.handle(args, host);
    if (!result) return Answer::failure(result.error());
    return Answer::success(result.value());
}

}  // namespace

bool invoke_handler(CommandCall call, CommandHost& host) {
    const CommandRow* row = find_command(call.name);
    if (!row) return false;

    // No exception may cross into the shell's callbacks or end a worker thread unanswered.
    if (row->runs == Runs::on_window_thread) {
        answer_guarded(*call.reply, [&] { call.reply->send(run_command(*row, call, host)); });
        return true;
    }
    // Nothing keeps the task: it is never awaited or cancelled, and it answers when it ends.
    host.spawn([row, call = std::move(call), &host] {
        answer_guarded(*call.reply, [&] { call.reply->send(run_command(*row, call, host)); });
    });
    return true;
}

}  // namespace dm
