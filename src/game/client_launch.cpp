#include "game/client_launch.h"

#include <thread>

#include "game/game_client.h"
#include "platform/child_process.h"
#include "platform/paths.h"
#include "platform/windows_rules.h"
#include "platform/environment.h"

namespace dm {

std::string server_group() {
    return env_or("DM_GAME_GROUP", "DM_PROD");
}

ClientCommand client_command(const std::filesystem::path& game_folder, const std::string& group,
                             const LaunchCredentials& credentials) {
    std::error_code ec;
    auto program = std::filesystem::absolute(client_path(game_folder), ec);
    if (ec) program = client_path(game_folder);
    return {
        .program = std::move(program),
        .args = {"-Publisher", "QZ", "-Language", "TR", "-ServerGroup", group, "-LoginID", credentials.id,
                 "-LoginOTP", credentials.otp},
        .working_folder = client_folder(game_folder),
    };
}

Result<std::string> windows_command_line(const ClientCommand& command) {
    return windows_command_line(path_to_utf8_lossy(command.program), command.args);
}

namespace {

// Whether the client may be started: not when a link stands at its name. Its execute permission
// is added through its own descriptor, and not at all when another name shares the file, whose
// mode would change with it; a file that still may not run fails to start.
bool make_startable(const Folder& game) {
    auto exe = game.open_file(client_in_game, OpenMode::read);
    if (!exe) {
        const auto info = game.info(client_in_game);
        return !(info && info->kind == FileKind::link);
    }
    const auto info = exe->info();
    if (info && info->kind == FileKind::regular && info->links == 1) (void)exe->allow_execution();
    return true;
}

}  // namespace

Status<> start_and_watch(const Folder& game, const ClientCommand& command, WatchTiming timing) {
    if (!make_startable(game)) return fail("launch_failed");
    auto client = ChildProcess::start(command.program, command.args, command.working_folder);
    if (!client) return fail("launch_failed");
    const auto deadline = std::chrono::steady_clock::now() + timing.length;
    while (std::chrono::steady_clock::now() < deadline) {
        if (client->exit_status()) return fail("game_exited");
        std::this_thread::sleep_for(timing.interval);
    }
    return Ok{};
}

}  // namespace dm
