// Starting the game client: its command (program, ten arguments, working folder), the Windows
// command line that stands for it there, and the start with its four-second watch.
//
//   auto command = client_command(game_path, server_group(), {id, otp});
//   if (auto started = start_and_watch(*Folder::open(game_path), command); !started) ...
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/result.h"

namespace dm {

// The account and the one-time login code that the client signs in with. Both reach the client
// on its command line only.
struct LaunchCredentials {
    std::string id;
    std::string otp;
};

struct ClientCommand {
    std::filesystem::path program;  // the client, bin/tkclient_nourl.exe of the game folder
    std::vector<std::string> args;  // the ten arguments after the program
    std::filesystem::path working_folder;  // the client's folder
};

// `DM_GAME_GROUP` when it is set, valid UTF-8 and not empty, as given; else "DM_PROD".
std::string server_group();

// -Publisher QZ -Language TR -ServerGroup <group> -LoginID <id> -LoginOTP <otp>, each one
// argument; the language is always TR, whichever the player chose.
ClientCommand client_command(const std::filesystem::path& game_folder, const std::string& group,
                             const LaunchCredentials& credentials);

// The command line that Windows starts the client with: the program's full path in quotes, then
// each argument quoted as the system's splitting undoes.
Result<std::string> windows_command_line(const ClientCommand& command);

struct WatchTiming {
    std::chrono::milliseconds length{4000};
    std::chrono::milliseconds interval{100};
};

// Starts the client of `game`, the game folder that `command` names (the launcher's environment
// and standard streams, no creation flags), and looks every 100 ms whether it has ended, until
// 4 s after the start. A client without execute permission gains it first, through the file
// itself and only when no other name shares it, so nothing outside the game changes. Fails with
// "launch_failed" when it cannot be started, a link at the client's name included, and
// "game_exited" when it ended within the watch, whatever its status. The client is let go of
// either way: never waited for, never ended.
Status<> start_and_watch(const Folder& game, const ClientCommand& command, WatchTiming timing = {});

}  // namespace dm
