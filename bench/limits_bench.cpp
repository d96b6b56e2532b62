// Installs at the edges of what a game can be, each side in a fresh process of its own, from
// Debian's nginx on loopback: the memory and threads they take, and whether the progress still
// ends at exactly the total.
// - A game of a million tiny files (DM_BENCH_MANY=1000000), against reading its manifest alone
//   and against ten times the install of a tenth as many files.
// - A file of 50 GiB (DM_BENCH_BIG_GIB=50), sparse where it is served: its install up to 10 %
//   (the disk could not hold it all), and the check of the whole file installed (sparse too),
//   against OpenSSL SHA-256 of it on one thread (one file is hashed on one thread), each after
//   one untimed pass, which also gives the digest.
// - The 20,000 small files of the content benchmark on a disk slow to flush: every flush of a
//   file system waits DM_BENCH_FLUSH_MS=250 more (a preloaded library delays syncfs), against
//   the same install without the delay.
//
//   build/release/bench_limits_bench  # DM_BENCH_DIR=/somewhere keeps the games (default: a temporary folder)
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <openssl/evp.h>

#include "commands/manifest_fetch.h"
#include "lib/commands.h"
#include "manifest/sha256_file.h"
#include "support/child.h"
#include "testing/fake_host.h"
#include "support/games.h"
#include "support/nginx.h"
#include "support/stats.h"

namespace dm::bench {
namespace {

namespace fs = std::filesystem;

// ---- the sides that run in a child: this program started again with DM_BENCH_CHILD set ----

// The highest number of threads of this process, sampled every 2 ms.
class ThreadWatch {
public:
    ThreadWatch()
        : m_thread([this] {
              while (!m_done) {
                  std::ifstream status("/proc/self/status");
                  for (std::string line; std::getline(status, line);)
                      if (line.rfind("Threads:", 0) == 0) {
                          const int n = std::stoi(line.substr(8));
                          if (n > m_most) m_most = n;
                      }
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    ~ThreadWatch() {
        m_done = true;
        m_thread.join();
    }
    int most() const { return m_most - 1; }  // not counting the watcher

private:
    std::atomic<bool> m_done{false};
    std::atomic<int> m_most{0};
    std::thread m_thread;
};

// What the page would have seen of an install's progress.
struct PageProgress {
    void seen(const nlohmann::json& payload) {
        const auto downloaded = payload[0].get<std::uint64_t>(), total = payload[1].get<std::uint64_t>();
        std::lock_guard lock(mutex);
        ++events;
        if (downloaded > highest) highest = downloaded;
        if (total != expected_total || downloaded > total) ++wrong;
        if (stop_at > 0 && downloaded >= stop_at) {
            report();
            std::fflush(nullptr);
            ::_exit(0);  // the rest is not measured; what it wrote stays as partial files
        }
    }
    void report() {
        if (const char* out = std::getenv("DM_BENCH_REPORT"))
            std::ofstream(out) << events << ' ' << highest << ' ' << wrong << ' ' << watch->most() << '\n';
    }
    std::mutex mutex;
    std::uint64_t events = 0, highest = 0, wrong = 0, expected_total = 0, stop_at = 0;
    ThreadWatch* watch = nullptr;
};

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v ? std::stoull(v) : fallback;
}

int child_install() {
    ThreadWatch watch;
    PageProgress progress;
    progress.watch = &watch;
    progress.expected_total = env_number("DM_BENCH_TOTAL", 0);
    progress.stop_at = env_number("DM_BENCH_STOP_AT", 0);
    test::FakeHost host(test::FakeHost::Tasks::run_at_once,
                           [&](std::string_view, const nlohmann::json& payload) { progress.seen(payload); });
    const auto r = install(host, false);
    progress.report();
    if (!r) std::fprintf(stderr, "install: %s\n", r.error().c_str());
    return r ? 0 : 1;
}

int child_check() {
    ThreadWatch watch;
    const auto r = check_updates();
    if (const char* out = std::getenv("DM_BENCH_REPORT")) std::ofstream(out) << "0 0 0 " << watch.most() << '\n';
    if (!r) std::fprintf(stderr, "check: %s\n", r.error().c_str());
    return r && (*r)["pending_files"] == 0 ? 0 : 1;
}

// The manifest fetched and read, nothing else: the memory any install of this game starts with.
int child_manifest() {
    const auto m = fetch_manifest(manifest_url());
    return m && !m->files.empty() ? 0 : 1;
}

// OpenSSL SHA-256 of one file on one thread, in 1 MiB reads; prints the digest.
int child_hash() {
    const int in = ::open(std::getenv("DM_BENCH_FILE"), O_RDONLY | O_CLOEXEC);
    if (in < 0) return 1;
    std::vector<unsigned char> block(1 << 20);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (ssize_t n; (n = ::read(in, block.data(), block.size())) > 0;)
        EVP_DigestUpdate(ctx, block.data(), static_cast<std::size_t>(n));
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, d, &len);
    EVP_MD_CTX_free(ctx);
    ::close(in);
    for (unsigned i = 0; i < len; ++i) std::printf("%02x", d[i]);
    std::printf("\n");
    return 0;
}

// ---- the benchmark's own side ----

struct Report {
    double events = 0, highest = 0, wrong = 0, threads = 0;
};

Report read_report(const fs::path& file) {
    Report r;
    std::ifstream(file) >> r.events >> r.highest >> r.wrong >> r.threads;
    return r;
}

std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

struct Side {
    ChildRun run;
    Report report;
};

// This program again as `child`, with `env` added; in a process namespace of its own where the
// system allows one, so that a game client left running elsewhere is no "game_running" here.
Side run_side(const fs::path& work, const std::string& child, std::vector<std::string> env) {
    static const bool alone = run_shell("unshare --pid --fork --kill-child --mount-proc true 2>/dev/null").ok;
    const fs::path report = work / "report";
    fs::remove(report);
    env.insert(env.end(), {"DM_BENCH_CHILD=" + child, "DM_BENCH_REPORT=" + report.string()});
    std::vector<std::string> argv = {self_exe()};
    if (alone) argv.insert(argv.begin(), {"unshare", "--pid", "--fork", "--kill-child", "--mount-proc"});
    Side s{run_child(argv, environment_with(env)), {}};
    s.report = read_report(report);
    return s;
}

void fresh_folder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    ::sync();
}

std::string sha256_text(std::string_view bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
    std::string s;
    char h[3];
    for (unsigned i = 0; i < n; ++i) s += (std::snprintf(h, sizeof h, "%02x", d[i]), h);
    return s;
}

std::string manifest_of(const std::string& base_url, const std::vector<Entry>& files) {
    std::string text = R"({"version":"1.0","base_url":")" + base_url + R"(","files":[)";
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i) text += ',';
        text += R"({"path":")" + files[i].path + R"(","size":)" + std::to_string(files[i].size) + R"(,"sha256":")" +
                files[i].sha256 + "\"}";
    }
    return text + "]}";
}

std::vector<std::string> install_env(const fs::path& dir, const std::string& manifest, std::uint64_t total) {
    return {"DM_ROOT=" + dir.string(), "DM_MANIFEST_URL=" + manifest, "DM_BENCH_TOTAL=" + std::to_string(total)};
}

bool must(const ChildRun& r, const char* what) {
    if (!r.ok) std::fprintf(stderr, "%s failed (exit %d, signal %d)\n", what, r.exit_code, r.signal);
    return r.ok;
}

// Progress rows: the highest downloaded figure against the total, and events with a wrong total
// (or a figure beyond it) against none.
void progress_rows(std::vector<Row>& table, const std::string& what, const Report& r, double expected) {
    Row highest{"progress of " + what + ": highest downloaded figure", "ours", "the bytes it had to reach"};
    highest.unit = "bytes";
    highest.add(r.highest, expected);
    table.push_back(highest);
    Row wrong{"progress of " + what + ": events with a total other than the install's, or beyond it", "ours",
              "events sent"};
    wrong.unit = "";
    wrong.add(r.wrong, r.events);
    table.push_back(wrong);
}

bool many_tiny_files(const fs::path& root, std::vector<Row>& table) {
    const std::uint64_t many = env_number("DM_BENCH_MANY", 1000000), few = std::max<std::uint64_t>(1, many / 10);
    const fs::path work = root / "many-work", served = root / "many-served";
    fresh_folder(work);
    fs::create_directories(served);
    std::ofstream(served / "x") << "x";
    // Every address below /tiny/ answers the one byte, so the million files need no million files served.
    Nginx nginx(work / "nginx", served, "    location /tiny/ { root " + served.string() + "; try_files /x =404; }\n");
    const std::string digest = sha256_text("x");
    auto game = [&](std::uint64_t n) {
        std::vector<Entry> files;
        char path[32];
        for (std::uint64_t i = 0; i < n; ++i) {
            std::snprintf(path, sizeof path, "d%03llu/f%07llu", static_cast<unsigned long long>(i % 1000),
                          static_cast<unsigned long long>(i));
            files.push_back({path, 1, digest});
        }
        return files;
    };
    const std::string manifest = nginx.origin() + "/manifest.json";

    std::fprintf(stderr, "a game of %llu tiny files...\n", static_cast<unsigned long long>(many));
    nginx.set_manifest(manifest_of(nginx.origin() + "/tiny/", game(few)));
    const fs::path dir = work / "root";
    fresh_folder(dir);
    const Side small = run_side(work, "install", install_env(dir, manifest, few));
    nginx.set_manifest(manifest_of(nginx.origin() + "/tiny/", game(many)));
    const Side read = run_side(work, "manifest", {"DM_MANIFEST_URL=" + manifest});
    fresh_folder(dir);
    const Side big = run_side(work, "install", install_env(dir, manifest, many));
    if (!must(small.run, "install of the few") || !must(read.run, "manifest") || !must(big.run, "install of the many"))
        return false;
    const std::string what = "the install of " + std::to_string(many) + " files of one byte";
    Row time{what, "ours", "ten times the install of " + std::to_string(few) + " files"};
    time.add(big.run.wall_s, small.run.wall_s * static_cast<double>(many) / static_cast<double>(few));
    Row memory{"peak memory of " + what, "ours", "reading its manifest alone"};
    memory.unit = "MiB";
    memory.add(big.run.peak_rss_mib, read.run.peak_rss_mib);
    Row threads{"threads at most during " + what, "ours", "the install of " + std::to_string(few) + " files"};
    threads.unit = "";
    threads.add(big.report.threads, small.report.threads);
    table.insert(table.end(), {time, memory, threads});
    progress_rows(table, what, big.report, static_cast<double>(many));
    fs::remove_all(work);
    return true;
}

bool one_big_file(const fs::path& root, std::vector<Row>& table) {
    const std::uint64_t size = env_number("DM_BENCH_BIG_GIB", 50) << 30;
    const fs::path work = root / "big-work", served = root / "big-served";
    fresh_folder(work);
    fs::create_directories(served);
    const fs::path file = served / "big.pak";
    if (::truncate(file.c_str(), static_cast<off_t>(size)) != 0) {
        if (std::ofstream f(file); !f) return false;
        if (::truncate(file.c_str(), static_cast<off_t>(size)) != 0) return false;
    }
    Nginx nginx(work / "nginx", served);
    const std::string manifest = nginx.origin() + "/manifest.json";
    const std::string what = "a file of " + std::to_string(size >> 30) + " GiB";

    std::fprintf(stderr, "%s: hashing it on one thread...\n", what.c_str());
    const fs::path digest_file = work / "digest";
    auto hash_it = [&] {
        return run_shell("DM_BENCH_CHILD=hash DM_BENCH_FILE='" + file.string() + "' '" + self_exe() +
                                    "' > '" + digest_file.string() + "'");
    };
    const ChildRun first = hash_it();
    std::string digest;
    std::ifstream(digest_file) >> digest;
    if (!must(first, "hashing") || digest.size() != 64) return false;
    nginx.set_manifest(manifest_of(nginx.files_url(), {{"big.pak", size, digest}}));

    // The check of it installed: the served file, sparse, at the installed place.
    const fs::path dir = work / "root";
    fresh_folder(dir / "game");
    fs::create_hard_link(file, dir / "game" / "big.pak");
    std::fprintf(stderr, "%s: its check...\n", what.c_str());
    const Side check = run_side(work, "check", {"DM_ROOT=" + dir.string(), "DM_MANIFEST_URL=" + manifest});
    const ChildRun hash = hash_it();
    if (!must(check.run, "check") || !must(hash, "hashing")) return false;
    Row c{"check of " + what + " installed", "ours (check_updates)", "OpenSSL SHA-256, one thread"};
    c.add(check.run.wall_s, hash.wall_s);
    Row cm{"peak memory of the check of " + what, "ours", "OpenSSL SHA-256, one thread"};
    cm.unit = "MiB";
    cm.add(check.run.peak_rss_mib, hash.peak_rss_mib);

    // Its install, up to a tenth.
    fresh_folder(dir);
    std::fprintf(stderr, "%s: its install up to 10 %%...\n", what.c_str());
    auto env = install_env(dir, manifest, size);
    env.push_back("DM_BENCH_STOP_AT=" + std::to_string(size / 10));
    const Side install = run_side(work, "install", env);
    if (!must(install.run, "install")) return false;
    Row im{"peak memory of the install of " + what + ", up to 10 %", "ours", "its check"};
    im.unit = "MiB";
    im.add(install.run.peak_rss_mib, check.run.peak_rss_mib);
    Row it{"threads at most during the install of " + what, "ours", "during its check"};
    it.unit = "";
    it.add(install.report.threads, check.report.threads);
    table.insert(table.end(), {c, cm, im, it});
    Row wrong{"progress of the install of " + what + ": events with a total other than the install's, or beyond it",
              "ours", "events sent"};
    wrong.unit = "";
    wrong.add(install.report.wrong, install.report.events);
    table.push_back(wrong);
    fs::remove_all(work);
    return true;
}

bool slow_flush(const fs::path& root, std::vector<Row>& table) {
    const std::string delay = std::to_string(env_number("DM_BENCH_FLUSH_MS", 250));
    const fs::path shim = fs::path(self_exe()).parent_path() / "libbench_slow_flush.so";
    if (!fs::exists(shim)) {
        std::fprintf(stderr, "%s is missing\n", shim.c_str());
        return false;
    }
    const fs::path work = root / "flush-work";
    fresh_folder(work);
    const Game game = make_game(root, "small", small_game_sizes());
    Nginx nginx(work / "nginx", game.served);
    nginx.set_manifest(manifest_text(game, nginx.files_url()));
    const std::string manifest = nginx.origin() + "/manifest.json";
    const fs::path dir = work / "root";
    std::fprintf(stderr, "the small game on a disk slow to flush...\n");
    fresh_folder(dir);
    const Side quick = run_side(work, "install", install_env(dir, manifest, game.total));
    fresh_folder(dir);
    auto env = install_env(dir, manifest, game.total);
    env.insert(env.end(), {"LD_PRELOAD=" + shim.string(), "DM_BENCH_FLUSH_MS=" + delay});
    const Side slow = run_side(work, "install", env);
    if (!must(quick.run, "install") || !must(slow.run, "install with slow flushes")) return false;
    const std::string what = "the install of " + std::to_string(game.files.size()) + " small files, each flush " +
                             delay + " ms slower";
    Row t{what, "ours", "the same install, flushes as the disk does them"};
    t.add(slow.run.wall_s, quick.run.wall_s);
    Row m{"peak memory of " + what, "ours", "the same install, flushes as the disk does them"};
    m.unit = "MiB";
    m.add(slow.run.peak_rss_mib, quick.run.peak_rss_mib);
    Row th{"threads at most during " + what, "ours", "the same install, flushes as the disk does them"};
    th.unit = "";
    th.add(slow.report.threads, quick.report.threads);
    table.insert(table.end(), {t, m, th});
    progress_rows(table, what, slow.report, static_cast<double>(game.total));
    fs::remove_all(work);
    return true;
}

int run() {
    const char* keep = std::getenv("DM_BENCH_DIR");
    const fs::path root = keep ? fs::path(keep) : fs::temp_directory_path() / ("dm-limits-" + std::to_string(::getpid()));
    fs::create_directories(root);
    const std::string which = std::getenv("DM_BENCH_CASES") ? std::getenv("DM_BENCH_CASES") : "many,big,flush";
    std::vector<Row> table;
    bool ok = true;
    if (which.find("many") != std::string::npos) ok &= many_tiny_files(root, table);
    if (which.find("big") != std::string::npos) ok &= one_big_file(root, table);
    if (which.find("flush") != std::string::npos) ok &= slow_flush(root, table);
    print_table(table);
    print_memory_floor();
    if (!keep) fs::remove_all(root);
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace dm::bench

int main() {
    using namespace dm::bench;
    return bench_main({{"install", child_install}, {"check", child_check}, {"manifest", child_manifest}, {"hash", child_hash}}, run);
}
