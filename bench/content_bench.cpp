// Game content side by side with its floors and with the usual tools, on loopback, in one run:
// - install of each game (400 files / about 900 MiB, and 20,000 small files / about 660 MiB)
//   from Debian's nginx (started here) and from the development service, against copying and
//   hashing the same bytes on every core with no HTTP and with the same durability as ours (the
//   floor), the same floor with nothing flushed, curl --parallel followed by sha256sum, and
//   aria2c; warm (the served files in the page cache) and cold (dropped first);
// - the check of the installed game (check_updates) against OpenSSL SHA-256 over the same files
//   on every core, and against sha256sum, warm and cold;
// - an install killed at 65 % and resumed, against the remaining bytes at the full install's
//   rate (the whole processes, and the install commands alone, from call to answer), against a
//   fresh install of just the files the resume has to fetch and against the durable floor of
//   copying them; and that fresh install's and that floor's own ratios against the full rates;
// - the progress events an install sends.
// Every side runs in a fresh process of its own (the launcher's side as this program started
// again), after a sync, in an order that rotates from round to round. Ratios are ours over the
// reference, per round; the table shows their median and spread.
//
//   build/release/bench_content_bench  # DM_BENCH_ROUNDS=3, DM_BENCH_GAMES=large,small, DM_BENCH_ARIA2C=1
//   DM_BENCH_DIR=/somewhere keeps the generated games between runs (default: a temporary folder).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <functional>
#include <sstream>
#include <thread>

#include <openssl/evp.h>

#include "devservice/dev_service.h"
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

int child_install() {
    std::atomic<std::uint64_t> events{0};
    const char* k = std::getenv("DM_BENCH_KILL_AT");
    const double kill_at = k ? std::atof(k) : 0;
    test::FakeHost host(test::FakeHost::Tasks::run_at_once, [&](std::string_view, const nlohmann::json& payload) {
        ++events;
        if (kill_at > 0 && payload[0].get<double>() >= kill_at * payload[1].get<double>()) ::raise(SIGKILL);
    });
    const auto called = std::chrono::steady_clock::now();
    auto r = install(host, false);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - called;
    if (const char* out = std::getenv("DM_BENCH_COMMAND_TIME_FILE")) std::ofstream(out) << took.count();
    if (const char* out = std::getenv("DM_BENCH_EVENTS_FILE")) std::ofstream(out) << events;
    return r ? 0 : 1;
}

int child_check() {
    auto r = check_updates();
    return r && (*r)["pending_files"] == 0 ? 0 : 1;
}

struct ListedFile {
    std::string digest;
    fs::path path;
};

std::vector<ListedFile> read_list(const fs::path& list) {
    std::vector<ListedFile> files;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);)
        files.push_back({line.substr(0, 64), line.substr(66)});
    return files;
}

std::string hex(const unsigned char* d, unsigned n) {
    static const char h[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) s += {h[d[i] >> 4], h[d[i] & 15]};
    return s;
}

// The floor of a check or an install: every listed file read in 1 MiB blocks and hashed with
// OpenSSL on one thread per core; with DM_BENCH_COPY_TO, also written below that folder (the
// path below DM_BENCH_COPY_FROM kept). With DM_BENCH_DURABLE=1 as well, the least a durable
// install must do: each copy is written under a temporary name, then one flush of the file
// system for all the data, the renames into place on every core, and one more flush for the
// names. Fails when a digest differs.
int child_floor() {
    const auto files = read_list(std::getenv("DM_BENCH_LIST"));
    const char* to = std::getenv("DM_BENCH_COPY_TO");
    const bool durable = to && std::getenv("DM_BENCH_DURABLE");
    const fs::path from = std::getenv("DM_BENCH_COPY_FROM") ? std::getenv("DM_BENCH_COPY_FROM") : "";
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    auto destination = [&](std::size_t i) { return fs::path(to) / files[i].path.lexically_relative(from); };
    auto temporary = [&](std::size_t i) { return fs::path(destination(i)) += ".part"; };
    std::atomic<std::size_t> next{0};
    std::atomic<bool> bad{false};
    auto work = [&] {
        std::vector<unsigned char> block(1 << 20);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        for (std::size_t i; (i = next++) < files.size();) {
            const int in = ::open(files[i].path.c_str(), O_RDONLY | O_CLOEXEC);
            int out = -1;
            if (to) {
                const fs::path dest = durable ? temporary(i) : destination(i);
                std::error_code ec;
                fs::create_directories(dest.parent_path(), ec);
                out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            }
            EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
            for (ssize_t n; in >= 0 && (n = ::read(in, block.data(), block.size())) > 0;) {
                EVP_DigestUpdate(ctx, block.data(), static_cast<std::size_t>(n));
                if (out >= 0 && ::write(out, block.data(), static_cast<std::size_t>(n)) != n) bad = true;
            }
            unsigned char d[EVP_MAX_MD_SIZE];
            unsigned n = 0;
            EVP_DigestFinal_ex(ctx, d, &n);
            if (in < 0 || (to && out < 0) || hex(d, n) != files[i].digest) bad = true;
            if (in >= 0) ::close(in);
            if (out >= 0) ::close(out);
        }
        EVP_MD_CTX_free(ctx);
    };
    auto on_every_core = [&](const std::function<void()>& job) {
        std::vector<std::jthread> threads;
        for (unsigned t = 0; t < cores; ++t) threads.emplace_back(job);
    };
    on_every_core(work);
    if (durable && !bad) {
        const int folder = ::open(to, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || ::syncfs(folder) != 0) bad = true;
        next = 0;
        on_every_core([&] {
            for (std::size_t i; (i = next++) < files.size();)
                if (::rename(temporary(i).c_str(), destination(i).c_str()) != 0) bad = true;
        });
        if (folder < 0 || ::syncfs(folder) != 0) bad = true;
        if (folder >= 0) ::close(folder);
    }
    return bad ? 1 : 0;
}

// ---- the benchmark's own side ----

std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

// Drops the page cache of every file below `folder` (after a sync), so the next reader goes to
// the disk. The machine's disk is virtual: the host may still hold the bytes.
void drop_pages(const fs::path& folder) {
    ::sync();
    for (const auto& f : fs::recursive_directory_iterator(folder)) {
        if (!f.is_regular_file()) continue;
        const int fd = ::open(f.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

void read_all(const fs::path& folder) {
    for (const auto& f : fs::recursive_directory_iterator(folder))
        if (f.is_regular_file()) (void)sha256_file(f.path());
}

std::uint64_t bytes_below(const fs::path& folder) {
    std::uint64_t n = 0;
    std::error_code ec;
    for (const auto& f : fs::recursive_directory_iterator(folder, ec))
        if (f.is_regular_file()) n += f.file_size();
    return n;
}

void fresh_folder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    ::sync();  // no earlier writes still going to disk while the next side runs
}

enum class Cache { warm, cold };

// An install in a child of its own, and the install command's own time in it: from its call to
// its answer, without the process's start, which a player, whose launcher runs already, never
// waits for.
struct OursRun : ChildRun {
    double command_s = 0;
};

struct Bench {
    fs::path work;
    Game game;
    std::string nginx_manifest, dev_manifest, nginx_files;
    std::string rest_manifest;  // at `rest_file`: the files a resume has to fetch
    fs::path rest_file;
    bool with_aria2c = true;  // DM_BENCH_ARIA2C=0 leaves it out (it takes the longest by far)

    OursRun ours_install(const std::string& manifest, const fs::path& dir, std::vector<std::string> extra = {}) {
        const fs::path timing = work / "command-time";
        fs::remove(timing);
        extra.insert(extra.end(), {"DM_BENCH_CHILD=install", "DM_ROOT=" + dir.string(), "DM_MANIFEST_URL=" + manifest,
                                   "DM_BENCH_COMMAND_TIME_FILE=" + timing.string()});
        OursRun run{run_child(ours(), environment_with(extra))};
        std::ifstream(timing) >> run.command_s;  // stays 0 when the child was killed
        return run;
    }
    ChildRun ours_check(const std::string& manifest, const fs::path& dir) {
        return run_child(ours(), environment_with({"DM_BENCH_CHILD=check", "DM_ROOT=" + dir.string(),
                                                    "DM_MANIFEST_URL=" + manifest}));
    }
    // This program again; in a process namespace of its own where the system allows one, so that
    // a game client someone else left running on this machine is no "game_running" here.
    std::vector<std::string> ours() {
        static const bool alone = run_shell("unshare --pid --fork --kill-child --mount-proc true 2>/dev/null").ok;
        if (!alone) return {self_exe()};
        // A shell first: the namespace's first process ignores the SIGKILL it sends itself.
        return {"unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "/bin/sh", "-c", "\"$0\"; exit $?",
                self_exe()};
    }
    enum class Flush { none, durable };
    ChildRun floor(const fs::path& list, const fs::path& from = {}, const fs::path& to = {}, Flush flush = Flush::none) {
        std::vector<std::string> env = {"DM_BENCH_CHILD=floor", "DM_BENCH_LIST=" + list.string()};
        if (!to.empty()) env.insert(env.end(), {"DM_BENCH_COPY_FROM=" + from.string(), "DM_BENCH_COPY_TO=" + to.string()});
        if (flush == Flush::durable) env.push_back("DM_BENCH_DURABLE=1");
        return run_child({self_exe()}, environment_with(env));
    }
    ChildRun curl_then_sha256sum(const fs::path& dir) {
        const fs::path config = work / "curl.config", sums = work / "curl-sums";
        {
            std::ofstream c(config);
            for (const auto& e : game.files)
                c << "url = \"" << nginx_files << e.path << "\"\noutput = \"" << (dir / e.path).string() << "\"\n";
            fs::remove_all(sums);
            fs::create_directories(sums);
            std::vector<std::ofstream> parts(8);
            for (std::size_t i = 0; i < parts.size(); ++i) parts[i].open(sums / std::to_string(i));
            for (std::size_t i = 0; i < game.files.size(); ++i)
                parts[i % 8] << game.files[i].sha256 << "  " << (dir / game.files[i].path).string() << "\n";
        }
        return run_shell("curl --parallel --parallel-max 8 --create-dirs --no-progress-meter -sSf -K '" + config.string() +
                         "' && ls -d '" + sums.string() + "'/* | xargs -P 8 -n 1 sha256sum -c --quiet");
    }
    ChildRun aria2c(const fs::path& dir) {
        const fs::path list = work / "aria2c.list";
        {
            std::ofstream f(list);
            for (const auto& e : game.files)
                f << nginx_files << e.path << "\n  dir=" << dir.string() << "\n  out=" << e.path
                  << "\n  checksum=sha-256=" << e.sha256 << "\n";
        }
        return run_shell("aria2c -q -j8 -x1 -s1 --file-allocation=none --allow-overwrite=true "
                         "--auto-file-renaming=false --check-integrity=true -i '" + list.string() + "'");
    }
    // "sha256  path" lines of the installed copy below `dir`.
    fs::path installed_list(const fs::path& dir) {
        const fs::path list = work / "installed.sha256";
        std::ofstream f(list);
        for (const auto& e : game.files) f << e.sha256 << "  " << (dir / e.path).string() << "\n";
        return list;
    }
};

bool must(const ChildRun& r, const char* what) {
    if (!r.ok) std::fprintf(stderr, "%s failed (signal %d)\n", what, r.signal);
    return r.ok;
}

// One round of every measurement of one game, the sides of each group in rotated order.
struct GameRows {
    Row install, install_no_flush, install_dev, install_curl, install_aria2c, install_cold, install_cpu, install_rss, check,
        check_sha256sum, check_cold, resume, resume_command, resume_rest, resume_floor, rest_install, floor_resume, events;
};

// The entries that a resume of the game below `game_dir` fetches: neither in place nor complete
// as a partial file.
std::vector<Entry> still_missing(const Game& game, const fs::path& game_dir) {
    std::vector<Entry> missing;
    for (const auto& e : game.files) {
        std::error_code ec;
        const fs::path file = game_dir / e.path;
        if (fs::exists(file, ec)) continue;
        fs::path part = file;
        part += ".part";
        if (fs::file_size(part, ec) == e.size && !ec) continue;
        missing.push_back(e);
    }
    return missing;
}

void rotate_run(std::vector<std::function<void()>> sides, int round) {
    std::rotate(sides.begin(), sides.begin() + round % sides.size(), sides.end());
    for (auto& s : sides) s();
}

bool run_round(Bench& b, GameRows& rows, int round) {
    const fs::path ours = b.work / "ours", ref = b.work / "ref";
    const fs::path game_dir = ours / "game";
    bool ok = true;
    OursRun o_nginx;
    ChildRun o_dev, fl, fl_durable, curl, aria;

    // Installs, warm: the served files were read just before.
    read_all(b.game.served);
    rotate_run({[&] { fresh_folder(ours); o_nginx = b.ours_install(b.nginx_manifest, ours); ok &= must(o_nginx, "install (nginx)"); },
                [&] { fresh_folder(ours); o_dev = b.ours_install(b.dev_manifest, ours); ok &= must(o_dev, "install (dev service)"); },
                [&] { fresh_folder(ref); fl = b.floor(b.game.list, b.game.served, ref); ok &= must(fl, "copy and hash"); },
                [&] {
                    fresh_folder(ref);
                    fl_durable = b.floor(b.game.list, b.game.served, ref, Bench::Flush::durable);
                    ok &= must(fl_durable, "durable copy and hash");
                },
                [&] { fresh_folder(ref); curl = b.curl_then_sha256sum(ref); ok &= must(curl, "curl and sha256sum"); },
                [&] {
                    if (!b.with_aria2c) return;
                    fresh_folder(ref);
                    aria = b.aria2c(ref);
                    ok &= must(aria, "aria2c");
                }},
               round);
    if (!ok) return false;
    rows.install.add(o_nginx.wall_s, fl_durable.wall_s);
    rows.install_no_flush.add(o_nginx.wall_s, fl.wall_s);
    rows.install_dev.add(o_dev.wall_s, fl_durable.wall_s);
    rows.install_curl.add(o_nginx.wall_s, curl.wall_s);
    if (b.with_aria2c) rows.install_aria2c.add(o_nginx.wall_s, aria.wall_s);
    rows.install_cpu.add(o_nginx.cpu_s, fl_durable.cpu_s);
    rows.install_rss.add(o_nginx.peak_rss_mib, fl_durable.peak_rss_mib);

    // Installs, cold: the served files dropped from the page cache first.
    ChildRun o_cold, fl_cold;
    rotate_run({[&] { fresh_folder(ours); drop_pages(b.game.served); o_cold = b.ours_install(b.nginx_manifest, ours); ok &= must(o_cold, "cold install"); },
                [&] { fresh_folder(ref); drop_pages(b.game.served); fl_cold = b.floor(b.game.list, b.game.served, ref, Bench::Flush::durable); ok &= must(fl_cold, "cold copy and hash"); }},
               round);
    if (!ok) return false;
    rows.install_cold.add(o_cold.wall_s, fl_cold.wall_s);

    // Checks of the installed copy (the last install, from nginx, is in `ours`).
    fs::remove_all(ref);
    const fs::path installed = b.installed_list(game_dir);
    read_all(game_dir);
    ChildRun c, h, s, c_cold, h_cold;
    rotate_run({[&] { c = b.ours_check(b.nginx_manifest, ours); ok &= must(c, "check"); },
                [&] { h = b.floor(installed); ok &= must(h, "OpenSSL hashing"); },
                [&] { s = run_shell("sha256sum -c --quiet '" + installed.string() + "'"); ok &= must(s, "sha256sum"); }},
               round);
    rotate_run({[&] { drop_pages(game_dir); c_cold = b.ours_check(b.nginx_manifest, ours); ok &= must(c_cold, "cold check"); },
                [&] { drop_pages(game_dir); h_cold = b.floor(installed); ok &= must(h_cold, "cold OpenSSL hashing"); }},
               round);
    if (!ok) return false;
    rows.check.add(c.wall_s, h.wall_s);
    rows.check_sha256sum.add(c.wall_s, s.wall_s);
    rows.check_cold.add(c_cold.wall_s, h_cold.wall_s);

    // Killed at 65 % and resumed; the reference is the remaining bytes at the rate of this
    // round's full install.
    fresh_folder(ours);
    read_all(b.game.served);
    const auto killed = b.ours_install(b.nginx_manifest, ours, {"DM_BENCH_KILL_AT=0.65"});
    if (killed.signal != SIGKILL && killed.exit_code != 128 + SIGKILL) {
        std::fprintf(stderr, "the install to be killed ended on its own\n");
        return false;
    }
    const std::uint64_t on_disk = bytes_below(game_dir);
    const fs::path rest_list = b.work / "rest.sha256";
    std::uint64_t rest_bytes = 0;  // whole, partial files included
    {
        Game rest;
        rest.files = still_missing(b.game, game_dir);
        std::ofstream(b.rest_file) << manifest_text(rest, b.nginx_files);
        std::ofstream list(rest_list);
        for (const auto& e : rest.files) {
            list << e.sha256 << "  " << (b.game.served / e.path).string() << "\n";
            rest_bytes += e.size;
        }
    }
    ::sync();
    OursRun resumed;
    ChildRun fresh_rest, floor_rest;
    rotate_run({[&] { resumed = b.ours_install(b.nginx_manifest, ours); ok &= must(resumed, "resumed install"); },
                [&] {
                    fresh_folder(ref);
                    fresh_rest = b.ours_install(b.rest_manifest, ref);
                    ok &= must(fresh_rest, "install of what the resume fetches");
                },
                [&] {
                    fresh_folder(ref);
                    floor_rest = b.floor(rest_list, b.game.served, ref, Bench::Flush::durable);
                    ok &= must(floor_rest, "durable copy and hash of what the resume fetches");
                }},
               round);
    if (!ok) return false;
    fs::remove_all(ref);
    // A full run's time scaled down to `bytes` of the game.
    const auto scaled = [&](double seconds, std::uint64_t bytes) {
        return seconds * static_cast<double>(bytes) / static_cast<double>(b.game.total);
    };
    const std::uint64_t remaining = b.game.total - std::min(on_disk, b.game.total);
    rows.resume.add(resumed.wall_s, scaled(o_nginx.wall_s, remaining));
    rows.resume_command.add(resumed.command_s, scaled(o_nginx.command_s, remaining));
    rows.resume_rest.add(resumed.wall_s, fresh_rest.wall_s);
    rows.resume_floor.add(resumed.wall_s, floor_rest.wall_s);
    rows.rest_install.add(fresh_rest.wall_s, scaled(o_nginx.wall_s, rest_bytes));
    rows.floor_resume.add(floor_rest.wall_s, scaled(fl_durable.wall_s, rest_bytes));

    // Progress events of one install, against one per 256 KiB chunk (plus one per file).
    fresh_folder(ours);
    const fs::path events_file = b.work / "events";
    if (!must(b.ours_install(b.nginx_manifest, ours, {"DM_BENCH_EVENTS_FILE=" + events_file.string()}), "install"))
        return false;
    double events = 0;
    std::ifstream(events_file) >> events;
    double bound = 0;
    for (const auto& e : b.game.files) bound += static_cast<double>(e.size / (256 * 1024) + 1);
    rows.events.add(events, bound);
    fs::remove_all(ours);
    return true;
}

void label(GameRows& r, const Game& g) {
    char size[64];
    std::snprintf(size, sizeof size, "%zu files / %.0f MiB", g.files.size(), static_cast<double>(g.total) / (1 << 20));
    const std::string s = size;
    r.install = {"install of " + s + ", warm", "ours (nginx)", "durable copy+hash floor, all cores"};
    r.install_no_flush = {"install of " + s + " against a floor with no flush", "ours (nginx)",
                          "copy+hash floor, all cores, nothing flushed"};
    r.install_dev = {"install of " + s + " from the development service", "ours (dev service)",
                     "durable copy+hash floor"};
    r.install_curl = {"install of " + s + " against curl", "ours (nginx)", "curl --parallel 8 + sha256sum x8"};
    r.install_aria2c = {"install of " + s + " against aria2c", "ours (nginx)", "aria2c -j8 + checksums"};
    r.install_cold = {"install of " + s + ", cold (served files dropped)", "ours (nginx)",
                      "durable copy+hash floor, cold"};
    r.install_cpu = {"CPU time of the install of " + s, "ours", "durable copy+hash floor"};
    r.install_rss = {"peak memory of the install of " + s, "ours", "durable copy+hash floor"};
    r.install_rss.unit = "MiB";
    r.check = {"check of the installed " + s + ", warm", "ours (check_updates)", "OpenSSL SHA-256, all cores"};
    r.check_sha256sum = {"check of the installed " + s + " against sha256sum", "ours", "sha256sum, one process"};
    r.check_cold = {"check of the installed " + s + ", cold", "ours", "OpenSSL SHA-256, all cores, cold"};
    r.resume = {"resume of " + s + " after a kill at 65 %", "ours, resumed", "remaining bytes at the full rate"};
    r.resume_command = {"resume of " + s + " after a kill at 65 %, the install command's own time",
                        "ours, resumed: call to answer", "remaining bytes at the full install's rate, call to answer"};
    r.resume_rest = {"resume of " + s + " against installing what it fetches", "ours, resumed",
                     "ours, a fresh install of the files the resume fetches"};
    r.resume.note = "the reference scales this round's full install, its start and its last flushes included, "
                    "to the bytes not on disk; the complete partial files the kill left count as done";
    r.resume_floor = {"resume of " + s + " against the floor of what it fetches", "ours, resumed",
                      "durable copy+hash floor of the files the resume fetches"};
    r.rest_install = {"a fresh install of what the resume of " + s + " fetches, against its full rate",
                      "ours, a fresh install of the files the resume fetches",
                      "the full install scaled to those bytes"};
    r.rest_install.note = "the resume rows' reference applied to an install with no file in place to check: the "
                          "part of the resume's ratio that its fixed start and last flushes make";
    r.floor_resume = {"the floor's own resume of " + s + " against its full rate",
                      "durable copy+hash floor of the files the resume fetches",
                      "the full durable floor scaled to those bytes"};
    r.resume_floor.note = "the floor copies each file the resume fetches whole, a partial file's too, where the "
                          "resume fetches only what the partial file lacks";
    r.floor_resume.note = "the resume rows' reference applied to the floor itself: what a fixed start and a last "
                          "flush, scaled down with the bytes, make of an install that has no HTTP at all";
    r.resume_command.note = "both sides without the start of their process, which the other resume row counts "
                            "and scales; the manifest's fetch and reading and the last flushes stay in both";
    r.resume_rest.note = "both sides fetch the same files; the resume also judges and hashes the files in place "
                         "and verifies and moves the complete partial files";
    r.events = {"progress events of the install of " + s, "ours", "one per 256 KiB chunk"};
    r.events.unit = "";
    r.install_aria2c.note = "aria2c's time is mostly its own checksum pass after each download (4 KiB reads that "
                            "drop each page) and an fsync per file";
    r.install.note = "both sides make every file durable before it is in place, and its name after: the floor "
                     "writes each copy under a temporary name, flushes the file system once, renames, and "
                     "flushes once more";
    r.install_curl.note = "curl and sha256sum flush nothing";
    r.install_no_flush.note = "the floor leaves its copies in the page cache; ours waits for them to reach the disk";
    r.install_cold.note = "the disk is virtual: the host's cache may still hold what the guest dropped";
    r.check_cold.note = r.install_cold.note;
}

// DM_BENCH_SERVE=large or small: prepares that game, serves it from nginx and the development
// service, prints the two manifest addresses and waits for a line on stdin: for profiling one
// side by hand (strace, perf) with DM_BENCH_CHILD=install.
int serve(const std::string& name) {
    const char* keep = std::getenv("DM_BENCH_DIR");
    if (!keep) {
        std::fprintf(stderr, "DM_BENCH_SERVE needs DM_BENCH_DIR\n");
        return 2;
    }
    Game game = make_game(keep, name, name == "large" ? large_game_sizes() : small_game_sizes());
    Nginx nginx(fs::path(keep) / (name + "-serve-nginx"), game.served);
    nginx.set_manifest(manifest_text(game, nginx.files_url()));
    dev::DevService dev({.content_folder = game.served});
    std::printf("nginx %s/manifest.json\ndev %s\n", nginx.origin().c_str(), dev.manifest_url().c_str());
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    return 0;
}

int run() {
    if (const char* s = std::getenv("DM_BENCH_SERVE")) return serve(s);
    const char* keep = std::getenv("DM_BENCH_DIR");
    const fs::path root = keep ? fs::path(keep) : fs::temp_directory_path() / ("dm-bench-" + std::to_string(::getpid()));
    const int rounds = std::getenv("DM_BENCH_ROUNDS") ? std::atoi(std::getenv("DM_BENCH_ROUNDS")) : 3;
    const std::string which = std::getenv("DM_BENCH_GAMES") ? std::getenv("DM_BENCH_GAMES") : "large,small";

    std::vector<Row> table;
    bool ok = true;
    for (const auto& [name, sizes, install_goal] :
         {std::tuple{"large", large_game_sizes(), 1.5}, std::tuple{"small", small_game_sizes(), 2.0}}) {
        if (which.find(name) == std::string::npos) continue;
        Bench b;
        b.work = root / (std::string(name) + "-work");
        fs::create_directories(b.work);
        std::fprintf(stderr, "preparing the %s game...\n", name);
        b.game = make_game(root, name, sizes);
        b.rest_file = b.work / "rest.json";
        Nginx nginx(b.work / "nginx", b.game.served,
                    "    location = /rest.json { alias " + b.rest_file.string() + "; }\n");
        nginx.set_manifest(manifest_text(b.game, nginx.files_url()));
        dev::DevService dev({.content_folder = b.game.served});
        b.nginx_manifest = nginx.origin() + "/manifest.json";
        b.nginx_files = nginx.files_url();
        b.rest_manifest = nginx.origin() + "/rest.json";
        b.dev_manifest = dev.manifest_url();
        b.with_aria2c = !std::getenv("DM_BENCH_ARIA2C") || std::string(std::getenv("DM_BENCH_ARIA2C")) != "0";

        GameRows rows;
        label(rows, b.game);
        rows.install.goal = install_goal;
        rows.check.goal = 1.5;
        rows.resume.goal = 1.3;
        rows.resume_command.goal = 1.3;
        for (int round = 0; round < rounds && ok; ++round) {
            std::fprintf(stderr, "%s game, round %d of %d\n", name, round + 1, rounds);
            ok = run_round(b, rows, round);
        }
        for (Row* r : {&rows.install, &rows.install_no_flush, &rows.install_dev, &rows.install_curl, &rows.install_aria2c, &rows.install_cold,
                       &rows.install_cpu, &rows.install_rss, &rows.check, &rows.check_sha256sum, &rows.check_cold,
                       &rows.resume, &rows.resume_command, &rows.resume_rest, &rows.resume_floor, &rows.rest_install, &rows.floor_resume,
                       &rows.events})
            table.push_back(*r);
        fs::remove_all(b.work);
    }
    print_table(table);
    print_memory_floor();
    if (!keep) fs::remove_all(root);
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace dm::bench

int main() {
    using namespace dm::bench;
    return bench_main({{"install", child_install}, {"check", child_check}, {"floor", child_floor}}, run);
}
