// dm_devservice: the development game service as a program.
//
//   dm_devservice --demo DIR --port-file FILE [--port N]
//
// Writes the demo game into DIR, serves it on 127.0.0.1 (manifest at /manifest.json), writes the
// chosen port into FILE once it accepts connections, and runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "devservice/demo_game.h"
#include "devservice/dev_service.h"

namespace {

int usage() {
    std::cerr << "usage: dm_devservice --demo DIR --port-file FILE [--port N]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path demo, port_file;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        if (arg == "--demo")
            demo = argv[++i];
        else if (arg == "--port-file")
            port_file = argv[++i];
        else if (arg == "--port")
            port = std::atoi(argv[++i]);
        else
            return usage();
    }
    if (demo.empty() || port_file.empty()) return usage();

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked before any thread starts, so only the wait below receives them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        dm::dev::write_demo_game(demo);
        dm::dev::DevService service({.content_folder = demo, .port = port});
        const auto temp = port_file.string() + ".tmp";
        std::ofstream(temp) << service.port() << "\n";
        std::filesystem::rename(temp, port_file);
        std::cout << "serving " << demo << " at " << service.manifest_url() << std::endl;
        int signal = 0;
        sigwait(&stop_signals, &signal);
    } catch (const std::exception& e) {
        std::cerr << "dm_devservice: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
