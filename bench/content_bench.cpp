// Game content side by side with the usual tools, in one run on loopback:
// - install of about 1 GiB in about 400 files from the development service, against aria2c
//   (-j8, one connection per file, the same SHA-256 checks), with the install's peak memory;
// - check_updates over the installed files, against sha256sum over the same files;
// - how many progress events the install sends, and its smallest chunk.
// Each counter "ratio" is ours divided by theirs (below 1: we are faster).
//
//   build/release/bench_content_bench [--benchmark_filter=Install]
//   DM_BENCH_DIR=/somewhere keeps the generated game between runs (default: a temporary folder).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>

#include <benchmark/benchmark.h>

#include "devservice/dev_service.h"
#include "download/install_run.h"
#include "lib/commands.h"
#include "manifest/pending.h"

extern char** environ;

namespace dm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// About 1 GiB in 400 files: many small ones, some of a few MiB, a few large.
struct Game {
    fs::path root;
    fs::path served;
    std::unique_ptr<dev::DevService> service;
    std::vector<Entry> files;

    Game() {
        const char* keep = std::getenv("DM_BENCH_DIR");
        root = keep ? fs::path(keep) : fs::temp_directory_path() / ("dm-bench-" + std::to_string(::getpid()));
        served = root / "served";
        if (!fs::exists(served / "done")) write_files();
        service = std::make_unique<dev::DevService>(dev::ServiceOptions{served});
        for (const auto& f : service->content().scan())
            if (f.path != "done") files.push_back({f.path, f.size, f.sha256});
    }
    ~Game() {
        service.reset();
        std::error_code ec;
        if (!std::getenv("DM_BENCH_DIR")) fs::remove_all(root, ec);
    }

    void write_files() {
        std::mt19937_64 random(7);
        std::vector<std::uint64_t> sizes;
        for (int i = 0; i < 300; ++i) sizes.push_back(4096 + random() % (512 * 1024));
        for (int i = 0; i < 88; ++i) sizes.push_back((1 << 20) + random() % (8 << 20));
        for (int i = 0; i < 12; ++i) sizes.push_back((24 << 20) + random() % (24 << 20));
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const fs::path file = served / ("d" + std::to_string(i % 17)) / ("file" + std::to_string(i) + ".pak");
            fs::create_directories(file.parent_path());
            std::ofstream out(file, std::ios::binary);
            for (std::uint64_t left = sizes[i]; left > 0;) {
                for (std::size_t j = 0; j < block.size(); j += 8) {
                    const std::uint64_t v = random();
                    std::memcpy(&block[j], &v, 8);
                }
                const std::size_t n = std::min<std::uint64_t>(left, block.size());
                out.write(block.data(), static_cast<std::streamsize>(n));
                left -= n;
            }
        }
        std::ofstream(served / "done") << "";
    }

    std::uint64_t total() const { return total_size(files); }
};

Game& game() {
    static Game g;
    return g;
}

class Host : public CommandHost {
public:
    StateRegistry& states() override { return m_states; }
    void spawn(std::function<void()> task) override { task(); }
    void emit(std::string_view, const nlohmann::json&) override {}

private:
    StateRegistry m_states;
};

// Started again as a child with DM_BENCH_INSTALL set, this program runs one install and ends
// before any benchmark, so that the child's memory is the install's alone.
[[maybe_unused]] const bool install_child = [] {
    if (!std::getenv("DM_BENCH_INSTALL")) return false;
    Host host;
    auto r = install(host, false);
    std::_Exit(r ? 0 : 1);
}();

// Runs the install command in a fresh process into `install_dir`; its wall time and peak
// resident memory.
std::pair<double, long> install_in_child(const fs::path& install_dir) {
    fs::remove_all(install_dir);
    fs::create_directories(install_dir);
    setenv("DM_ROOT", install_dir.c_str(), 1);
    setenv("DM_MANIFEST_URL", game().service->manifest_url().c_str(), 1);
    setenv("DM_BENCH_INSTALL", "1", 1);
    ::sync();  // start each side with no earlier writes still going to disk
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), nullptr};
    const auto start = Clock::now();
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ);
    unsetenv("DM_BENCH_INSTALL");
    if (spawned != 0) return {-1, 0};
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const double took = seconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, 0};
    return {took, usage.ru_maxrss};  // KiB
}

int run_command(const std::string& command) { return std::system(command.c_str()); }

double aria2c_into(const fs::path& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    const fs::path list = out.string() + ".list";
    {
        std::ofstream f(list);
        for (const auto& e : game().files)
            f << game().service->content().base_url() << e.path << "\n  dir=" << out.string() << "\n  out=" << e.path
              << "\n  checksum=sha-256=" << e.sha256 << "\n";
    }
    ::sync();
    const auto start = Clock::now();
    const int rc = run_command("aria2c -q -j8 -x1 -s1 --file-allocation=none --allow-overwrite=true "
                               "--auto-file-renaming=false --check-integrity=true -i '" + list.string() + "'");
    return rc == 0 ? seconds_since(start) : -1;
}

void Install(benchmark::State& state) {
    const fs::path ours = game().root / "ours", theirs = game().root / "aria2c";
    double best_ours = 1e9, best_theirs = 1e9;
    long rss = 0;
    for (auto _ : state) {
        for (int round = 0; round < 2; ++round) {
            auto [t, kib] = install_in_child(ours);
            const double a = aria2c_into(theirs);
            if (t < 0 || a < 0) {
                state.SkipWithError("a download failed");
                return;
            }
            best_ours = std::min(best_ours, t);
            best_theirs = std::min(best_theirs, a);
            rss = std::max(rss, kib);
        }
        state.SetIterationTime(best_ours);
    }
    state.counters["ours_s"] = best_ours;
    state.counters["aria2c_s"] = best_theirs;
    state.counters["ratio"] = best_ours / best_theirs;
    state.counters["peak_rss_MiB"] = static_cast<double>(rss) / 1024;
    state.counters["GiB"] = static_cast<double>(game().total()) / (1 << 30);
    state.counters["files"] = static_cast<double>(game().files.size());
}
BENCHMARK(Install)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void CheckUpdates(benchmark::State& state) {
    const fs::path installed = game().root / "ours";
    if (!fs::exists(installed / "game") && install_in_child(installed).first < 0) {
        state.SkipWithError("install failed");
        return;
    }
    setenv("DM_ROOT", installed.c_str(), 1);
    setenv("DM_MANIFEST_URL", game().service->manifest_url().c_str(), 1);
    std::string files;
    for (const auto& e : game().files) files += " '" + (installed / "game" / e.path).string() + "'";
    double best_ours = 1e9, best_theirs = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            auto start = Clock::now();
            auto r = check_updates();
            const double t = seconds_since(start);
            if (!r || (*r)["pending_files"] != 0) {
                state.SkipWithError("the installed game does not check out");
                return;
            }
            start = Clock::now();
            if (run_command("sha256sum" + files + " > /dev/null") != 0) {
                state.SkipWithError("sha256sum failed");
                return;
            }
            best_theirs = std::min(best_theirs, seconds_since(start));
            best_ours = std::min(best_ours, t);
        }
        state.SetIterationTime(best_ours);
    }
    state.counters["ours_s"] = best_ours;
    state.counters["sha256sum_s"] = best_theirs;
    state.counters["ratio"] = best_ours / best_theirs;
}
BENCHMARK(CheckUpdates)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// How many progress events an install sends, against the most it may send with chunks of at
// least 256 KiB (one per 256 KiB of body, plus a last one per file).
void ProgressEvents(benchmark::State& state) {
    const fs::path dir = game().root / "events";
    fs::remove_all(dir);
    std::mutex mutex;
    std::size_t events = 0;
    std::uint64_t most = 0;
    for (auto _ : state) {
        auto run = InstallRun::start({dir / "game", game().service->content().base_url(), game().files},
                                     *DownloadClient::create(),
                                     [&](std::string_view, std::uint64_t downloaded, std::uint64_t) {
                                         std::lock_guard lock(mutex);
                                         ++events;
                                         most = std::max(most, downloaded);
                                     });
        if (!run->outcome()) state.SkipWithError("install failed");
    }
    std::uint64_t bound = 0;
    for (const auto& e : game().files) bound += e.size / (256 * 1024) + 1;
    state.counters["events"] = static_cast<double>(events);
    state.counters["bound_256KiB"] = static_cast<double>(bound);
    state.counters["counted_exactly"] = most == game().total() ? 1 : 0;
    fs::remove_all(dir);
}
BENCHMARK(ProgressEvents)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace dm
