// dm_devservice: the development game service as a program.
//
//   dm_devservice --demo DIR --port-file FILE [--port N] [--game-host ADDR] [--game-host-file FILE]
//                 [--chunk-delay-ms N] [--state FILE]
//                 [--update-version V --update-artifact FILE [--update-fault NAME] [--update-legacy]]
//
// Writes the demo game into DIR, serves it on 127.0.0.1 (manifest at /manifest.json, the web
// interface with its demo accounts under /api/), writes the chosen port into FILE once it accepts
// connections, and runs until SIGINT or SIGTERM. The game
// server of the status probe listens on port 25100 of ADDR, by default of 127.0.0.1 or, when
// that is taken, of another loopback address; the address in use is written to the game host
// file. --chunk-delay-ms pauses after every chunk of a game file, so an install takes a while.
// --state keeps the accounts, bans and remember tokens in FILE, so a restarted service resumes
// the sessions of the last one.
// With an update version and artifact, /launcher/latest.json offers that file as the
// launcher of that version, signed with the development key (faults as in update_feed.h).
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "devservice/demo_game.h"
#include "devservice/dev_service.h"
#include "devservice/game_server.h"

namespace {

int usage() {
    std::cerr << "usage: dm_devservice --demo DIR --port-file FILE [--port N] [--game-host ADDR] "
                 "[--game-host-file FILE] [--chunk-delay-ms N] [--state FILE] [--update-version V --update-artifact FILE "
                 "[--update-fault NAME] [--update-legacy]]\n";
    return 2;
}

// Written under another name first, so a reader that waits for the file never sees half of it.
void write_atomically(const std::filesystem::path& file, const std::string& line) {
    const auto temp = file.string() + ".tmp";
    std::ofstream(temp) << line << "\n";
    std::filesystem::rename(temp, file);
}

std::unique_ptr<dm::dev::GameServer> start_game_server(const std::string& address) {
    if (!address.empty()) return std::make_unique<dm::dev::GameServer>(dm::dev::GameServer::Options{.address = address});
    try {
        return std::make_unique<dm::dev::GameServer>(dm::dev::GameServer::Options{.address = "127.0.0.1"});
    } catch (const std::runtime_error&) {
        return std::make_unique<dm::dev::GameServer>();  // 127.0.0.1:25100 is taken: another run has it
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path demo, port_file, game_host_file, state_file;
    std::string game_host;
    int port = 0;
    int chunk_delay_ms = 0;
    dm::dev::UpdateOffer update;
    dm::dev::FeedFault fault = dm::dev::FeedFault::none;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--update-legacy") {
            update.legacy_signature = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (arg == "--update-version")
            update.version = argv[++i];
        else if (arg == "--update-artifact")
            update.artifact = argv[++i];
        else if (arg == "--update-fault") {
            auto named = dm::dev::feed_fault_named(argv[++i]);
            if (!named) return usage();
            fault = *named;
        } else if (arg == "--demo")
            demo = argv[++i];
        else if (arg == "--port-file")
            port_file = argv[++i];
        else if (arg == "--port")
            port = std::atoi(argv[++i]);
        else if (arg == "--game-host")
            game_host = argv[++i];
        else if (arg == "--game-host-file")
            game_host_file = argv[++i];
        else if (arg == "--state")
            state_file = argv[++i];
        else if (arg == "--chunk-delay-ms")
            chunk_delay_ms = std::atoi(argv[++i]);
        else
            return usage();
    }
    if (demo.empty() || port_file.empty() || update.version.empty() != update.artifact.empty()) return usage();

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked before any thread starts, so only the wait below receives them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        dm::dev::write_demo_game(demo, DM_FIXTURE_CLIENT);
        dm::dev::DevService service({.content_folder = demo, .port = port});
        service.content().set_chunk_delay(std::chrono::milliseconds(chunk_delay_ms));
        if (!state_file.empty()) service.api().keep_state_in(state_file);
        if (!update.version.empty()) service.update_feed().offer(update);
        service.update_feed().set_fault(fault);
        auto game_server = start_game_server(game_host);
        if (!game_host_file.empty()) write_atomically(game_host_file, game_server->address());
        write_atomically(port_file, std::to_string(service.port()));
        std::cout << "serving " << demo << " at " << service.manifest_url() << ", game server at "
                  << game_server->address() << ":" << game_server->port() << std::endl;
        int signal = 0;
        sigwait(&stop_signals, &signal);
    } catch (const std::exception& e) {
        std::cerr << "dm_devservice: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
