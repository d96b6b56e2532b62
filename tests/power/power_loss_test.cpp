// Power cuts, proven over records of real runs: a process runs the real install, or writes the
// settings and the session, under tools/fs_record, and every state that the disk may hold after
// a cut at each point of the record (crash_states.h) is built and judged. Installed names hold
// the manifest's bytes or none; the next install, run on the state, completes the game; the
// settings and session files hold one whole version, and the one just written once its call
// has returned.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "auth/session_file.h"
#include "commands/manifest_fetch.h"
#include "devservice/demo_game.h"
#include "devservice/dev_service.h"
#include "lib/commands.h"
#include "manifest/sha256_file.h"
#include "power/crash_states.h"
#include "settings/config.h"
#include "testing/child_process.h"
#include "testing/fake_host.h"
#include "testing/game_files.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace dm {
namespace {

using test::power::Choice;
using test::power::Record;
using test::power::Tree;

// ---- what the recorded processes run ----

// A mark that the recorded program reached a point: a new empty file marks/N below the root.
void mark(int n) {
    const std::string path = std::string(std::getenv("DM_FS_RECORD_ROOT")) + "/marks/" + std::to_string(n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) std::_Exit(3);
    ::close(fd);
}

const Config first_settings{"/srv/Oyun Klasörü", false, true};
const Config second_settings{"/srv/başka \"yer\"\t", true, true};
const Saved first_session{"demo", "remember-token-one"};
const Saved second_session{"demo", "remember-token-two-longer-than-the-first"};

// Three small writes of a file "target" over an old one, each safer than the one before.
void replace_by_hand(const std::string& how) {
    const std::string root = std::getenv("DM_FS_RECORD_ROOT");
    const int fd = ::open((root + "/target.tmp").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const std::string bytes = test::pattern(10000, 7);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::_Exit(3);
    if (how != "unflushed" && ::fsync(fd) != 0) std::_Exit(3);
    ::close(fd);
    if (::rename((root + "/target.tmp").c_str(), (root + "/target").c_str()) != 0) std::_Exit(3);
    if (how == "durable") {
        const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || ::fsync(dir) != 0) std::_Exit(3);
        ::close(dir);
    }
}

// Started again with DM_POWER_CHILD set, this program runs what it names under the recorder and
// ends before any test.
[[maybe_unused]] const bool power_child = [] {
    const char* what = std::getenv("DM_POWER_CHILD");
    if (!what) return false;
    const std::string job = what;
    if (job == "install") {
        test::FakeHost host(test::FakeHost::Tasks::run_at_once, [](std::string_view, const nlohmann::json&) {});
        auto answer = install(host, false);
        if (!answer) std::fprintf(stderr, "install: %s\n", answer.error().c_str());
        std::_Exit(answer ? 0 : 1);
    }
    if (job == "settings") {
        const std::filesystem::path data = std::string(std::getenv("DM_FS_RECORD_ROOT")) + "/data";
        const bool ok = save_config(data, first_settings).ok();
        mark(1);
        const bool ok2 = save_config(data, second_settings).ok();
        mark(2);
        const bool ok3 = save_session(data, first_session).ok();
        mark(3);
        const bool ok4 = save_session(data, second_session).ok();
        mark(4);
        delete_session(data);
        mark(5);
        std::_Exit(ok && ok2 && ok3 && ok4 ? 0 : 1);
    }
    replace_by_hand(job);
    std::_Exit(0);
}();

// ---- recording ----

#if defined(DM_FS_RECORD_LIB)
constexpr const char* no_recorder = nullptr;
#else
constexpr const char* no_recorder =
    "the recording library is built only without sanitizers: it is preloaded ahead of everything, "
    "where the sanitizer's own runtime must come first";
#endif

// A run of this program as `job` under the recorder, over `root` (also its DM_ROOT; "{root}" in
// `env` stands for it), whose content before the run is kept in `before`.
class Recording {
public:
    Recording(const std::string& job, const std::vector<std::string>& env,
              const std::function<void(const std::filesystem::path&)>& prepare = {}) {
        std::filesystem::create_directory(root());
        if (prepare) prepare(root());
        std::filesystem::copy(root(), before(), std::filesystem::copy_options::recursive);
        m_inodes = Record::inodes_below(root());
        std::vector<std::string> extra;
        for (std::string e : env) {
            if (auto at = e.find("{root}"); at != std::string::npos) e.replace(at, 6, root().string());
            extra.push_back(e);
        }
        extra.push_back("DM_ROOT=" + root().string());
#if defined(DM_FS_RECORD_LIB)
        extra.push_back(std::string("LD_PRELOAD=") + DM_FS_RECORD_LIB);
#endif
        extra.push_back("DM_FS_RECORD_ROOT=" + root().string());
        extra.push_back("DM_FS_RECORD_LOG=" + (m_dir / "log").string());
        extra.push_back("DM_POWER_CHILD=" + job);
        const pid_t child = test::spawn({"/proc/self/exe"}, test::environment_with(extra));
        if (child <= 0) throw std::runtime_error("cannot start the recorded run");
        m_status = test::wait_status(child);
    }

    std::filesystem::path root() const { return m_dir / "root"; }
    std::filesystem::path before() const { return m_dir / "before"; }
    bool succeeded() const { return WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0; }
    Record read() const { return Record::read(m_dir / "log", before(), m_inodes); }
    // A fresh empty folder to build a state in.
    std::filesystem::path scratch() {
        const auto folder = m_dir / ("state-" + std::to_string(m_scratches++));
        std::filesystem::create_directory(folder);
        return folder;
    }
    void drop(const std::filesystem::path& folder) { std::filesystem::remove_all(folder); }

private:
    test::TempDir m_dir;
    int m_status = -1;
    int m_scratches = 0;
    Record::Inodes m_inodes;
};

std::string read_or_empty(const std::filesystem::path& file) {
    std::error_code ec;
    return std::filesystem::exists(file, ec) ? test::read_file_text(file) : std::string();
}

// ---- the model itself, on three hand-made replacements ----

struct Outcome {
    bool torn = false;           // some state holds neither the old bytes nor the new
    bool old_after_end = false;  // some state at the end holds the old bytes
};

Outcome judge_replacement(const std::string& how) {
    const std::string old_bytes = test::pattern(3000, 3), new_bytes = test::pattern(10000, 7);
    Recording run(how, {}, [&](const std::filesystem::path& root) { test::put_file(root / "target", old_bytes); });
    EXPECT_TRUE(run.succeeded()) << how;
    const Record record = run.read();
    EXPECT_TRUE(record.unmodelled().empty());
    Outcome outcome;
    const std::string old_digest = test::digest_of(old_bytes), new_digest = test::digest_of(new_bytes);
    for (std::size_t cut = 0; cut <= record.size(); ++cut) {
        for (const Choice& choice : record.sample_choices(cut)) {
            const Tree tree = record.state_at(cut, choice);
            const int target = tree.find("target");
            const std::string digest = target < 0 ? "" : record.digest(tree, target);
            if (digest != old_digest && digest != new_digest) outcome.torn = true;
            if (cut == record.size() && digest == old_digest) outcome.old_after_end = true;
        }
    }
    return outcome;
}

TEST(CrashStates, FindTheTornRenameAndTrustOnlyWhatWasFlushed) {
    if (no_recorder) GTEST_SKIP() << no_recorder;
    struct Row {
        const char* how;
        bool torn, old_after_end;
    };
    const Row rows[] = {
        {"unflushed", true, true},  // renamed before its data reached the disk
        {"flushed", false, true},   // whole, but the rename itself may be lost
        {"durable", false, false},  // and its folder flushed: the new bytes stay
    };
    for (const auto& row : rows) {
        const Outcome o = judge_replacement(row.how);
        EXPECT_EQ(o.torn, row.torn) << row.how;
        EXPECT_EQ(o.old_after_end, row.old_after_end) << row.how;
    }
}

// ---- the install of the demo game ----

class DemoInstall : public ::testing::Test {
protected:
    test::TempDir served;
    std::unique_ptr<dev::DevService> service;
    std::vector<Entry> manifest;

    void SetUp() override {
        if (no_recorder) GTEST_SKIP() << no_recorder;
        dev::write_demo_game(served.path(), DM_GAMECLIENT);
        service = std::make_unique<dev::DevService>(dev::ServiceOptions{served.path()});
        auto fetched = fetch_manifest(service->manifest_url());
        ASSERT_TRUE(fetched) << fetched.error();
        manifest = fetched->files;
        ASSERT_GE(manifest.size(), 10u);
    }

    // Every installed name of the state holds the manifest's bytes, or the bytes it held before
    // the install; the first that does not, else empty.
    std::string unverified_name(const Record& record, const Tree& tree) const {
        for (const auto& e : manifest) {
            const int node = tree.find("game/" + e.path);
            if (node < 0) continue;
            if (tree.nodes[node].folder) return e.path + " (a folder)";
            const std::string digest = record.digest(tree, node);
            if (digest_matches(digest, e.sha256)) continue;
            const int before = record.start().find("game/" + e.path);
            if (before >= 0 && !record.start().nodes[before].folder && digest == record.digest(record.start(), before))
                continue;
            return e.path + " (" + std::to_string(record.content(tree.nodes[node]).size()) + " bytes, " + digest +
                   ", wanted " + std::to_string(e.size) + " bytes, " + e.sha256 + ")";
        }
        return {};
    }

    // Runs the real install over a built state until it completes the game; empty when it did,
    // else what went wrong. A partial file torn by the cut fails its digest and is deleted, and
    // the install answers "hash_mismatch" (nothing is retried within an install): each partial
    // file of the state may cost one such round, and nothing else may fail.
    std::string repair(const std::filesystem::path& data_root, std::size_t partial_files, int& extra_rounds) {
        test::ScopedEnv env;
        env.set("DM_ROOT", data_root.string()).set("DM_MANIFEST_URL", service->manifest_url());
        test::FakeHost host(test::FakeHost::Tasks::run_at_once, [](std::string_view, const nlohmann::json&) {});
        auto answer = install(host, false);
        for (std::size_t round = 0; round < partial_files && !answer && answer.error() == "hash_mismatch"; ++round) {
            ++extra_rounds;
            answer = install(host, false);
        }
        if (!answer) return "install answered " + answer.error();
        for (const auto& e : manifest)
            if (!digest_matches(test::digest_of(read_or_empty(data_root / "game" / e.path)), e.sha256))
                return e.path + " is not the manifest's after the install";
        return {};
    }

    // The partial files that a state holds.
    static std::size_t partial_files(const Tree& tree) {
        std::size_t n = 0;
        std::vector<int> stack{tree.root};
        while (!stack.empty()) {
            const auto& node = tree.nodes[stack.back()];
            stack.pop_back();
            for (const auto& [name, child] : node.names) {
                n += name.ends_with(".part");
                if (tree.nodes[child].folder) stack.push_back(child);
            }
        }
        return n;
    }

    // Records an install over a root that `prepare` fills, judges every sampled state of every
    // cut, and runs the real install on up to `most_repairs` of the distinct states, spread evenly
    // over the record (and always the last).
    void prove(const std::function<void(const std::filesystem::path&)>& prepare, std::size_t most_repairs) {
        Recording run("install", {"DM_MANIFEST_URL=" + service->manifest_url()}, prepare);
        ASSERT_TRUE(run.succeeded());
        const Record record = run.read();
        ASSERT_EQ(record.unmodelled(), std::vector<std::string>{});
        std::vector<std::pair<std::size_t, std::size_t>> distinct;  // cut, state
        std::set<std::uint64_t> seen;
        std::size_t states = 0, syncs = 0, renames = 0;
        int failures = 0;
        for (const auto& o : record.ops()) {
            syncs += o.kind == 'S' || o.kind == 'F';
            renames += o.kind == 'R';
        }
        for (std::size_t cut = 0; cut <= record.size(); ++cut) {
            const auto choices = record.sample_choices(cut);
            for (std::size_t s = 0; s < choices.size(); ++s) {
                const Tree tree = record.state_at(cut, choices[s]);
                ++states;
                if (const std::string bad = unverified_name(record, tree); !bad.empty()) {
                    ADD_FAILURE() << "a cut after " << cut << " of " << record.size() << " calls (state " << s
                                  << ") leaves " << bad << " over bytes the manifest does not name:"
                                  << record.history(tree.find("game/" + bad.substr(0, bad.find(' '))), cut, choices[s]);
                    if (++failures >= 5) return;
                }
                if (seen.insert(record.state_key(tree)).second) distinct.emplace_back(cut, s);
            }
        }
        // DM_POWER_REPAIRS changes how many states get the real install (0 judges them only).
        if (const char* n = std::getenv("DM_POWER_REPAIRS")) most_repairs = std::strtoul(n, nullptr, 10);
        std::vector<std::size_t> picked;
        if (most_repairs > 0) {
            const std::size_t step = std::max<std::size_t>(1, (distinct.size() + most_repairs - 1) / most_repairs);
            for (std::size_t i = 0; i < distinct.size(); i += step) picked.push_back(i);
            if (!distinct.empty() && picked.back() != distinct.size() - 1) picked.push_back(distinct.size() - 1);
        }
        int extra_rounds = 0;
        for (std::size_t i : picked) {
            const auto [cut, s] = distinct[i];
            const Tree tree = record.state_at(cut, record.sample_choices(cut)[s]);
            const auto folder = run.scratch();
            record.materialize(tree, folder);
            EXPECT_EQ(repair(folder, partial_files(tree), extra_rounds), "")
                << "the state after " << cut << " calls (state " << s << ")";
            run.drop(folder);
        }
        std::printf(
            "%zu calls recorded (%zu flushes, %zu renames), %zu cut points, %zu states judged, %zu distinct, "
            "%zu of them completed by the real install (%d further rounds after a torn partial file "
            "failed its digest)\n",
            record.size(), syncs, renames, record.size() + 1, states, distinct.size(), picked.size(), extra_rounds);
    }
};

TEST_F(DemoInstall, AFreshInstallCutAnywhereLeavesOnlyVerifiedNames) { prove({}, 30); }

// An update over an older game: some files of another version in place, some current, some
// missing, two of them with partial files left by an install that stopped.
TEST_F(DemoInstall, AnUpdateCutAnywhereLeavesOnlyVerifiedNames) {
    prove(
        [this](const std::filesystem::path& root) {
            for (std::size_t i = 0; i < manifest.size(); ++i) {
                const auto& e = manifest[i];
                const auto file = root / "game" / e.path;
                std::filesystem::create_directories(file.parent_path());
                const std::string bytes = test::read_file_text(served / e.path);
                if (i % 3 == 0) test::put_file(file, test::pattern(e.size / 2 + 100, static_cast<unsigned>(i)));
                if (i % 3 == 1) test::put_file(file, bytes);
                if (i % 3 == 2 && i < 6) test::put_file(file.string() + ".part", bytes.substr(0, bytes.size() / 3));
            }
        },
        20);
}

// ---- the settings and the session ----

// What a file may hold at a cut: `values` in call order (call 0 for the state before the run),
// `returned` calls having returned: the last value they left, or the next call's.
template <class T>
std::vector<std::optional<T>> allowed(const std::vector<std::pair<int, std::optional<T>>>& values, int returned) {
    std::vector<std::optional<T>> out;
    for (const auto& [call, value] : values)
        if (call <= returned) out = {value};
    for (const auto& [call, value] : values)
        if (call == returned + 1) out.push_back(value);
    return out;
}

TEST(SettingsWrites, NoCutLeavesAHalfWrittenOrStaleFile) {
    if (no_recorder) GTEST_SKIP() << no_recorder;
    // The key that protects the token lives in a key file below the root (no keyring here).
    Recording run("settings", {"XDG_DATA_HOME={root}/home/share", "DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR="},
                  [](const std::filesystem::path& root) {
                      std::filesystem::create_directory(root / "marks");
                      std::filesystem::create_directory(root / "home");
                  });
    ASSERT_TRUE(run.succeeded());
    Record record = run.read();
    ASSERT_EQ(record.unmodelled(), std::vector<std::string>{});
    const int marks = record.start().find("marks");
    record.treat_as_flushed(marks);
    // Where each call's mark was made: calls before a cut there have returned.
    std::vector<std::size_t> returned_at;
    for (std::size_t i = 0; i < record.size(); ++i)
        if (record.op(i).kind == 'C' && record.op(i).dir == marks) returned_at.push_back(i);
    ASSERT_EQ(returned_at.size(), 5u);

    const std::vector<std::pair<int, std::optional<Config>>> configs{
        {0, {}}, {1, first_settings}, {2, second_settings}};
    const std::vector<std::pair<int, std::optional<Saved>>> sessions{
        {0, {}}, {3, first_session}, {4, second_session}, {5, {}}};
    test::ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "").set("XDG_RUNTIME_DIR", "");
    std::set<std::uint64_t> seen;
    std::size_t states = 0;
    int failures = 0;
    for (std::size_t cut = 0; cut <= record.size() && failures < 5; ++cut) {
        const int returned = static_cast<int>(
            std::count_if(returned_at.begin(), returned_at.end(), [&](std::size_t at) { return at < cut; }));
        for (const Choice& choice : record.sample_choices(cut)) {
            const Tree tree = record.state_at(cut, choice);
            ++states;
            if (!seen.insert(record.state_key(tree)).second) continue;
            const auto folder = run.scratch();
            record.materialize(tree, folder);
            env.set("XDG_DATA_HOME", (folder / "home/share").string());
            const auto data = folder / "data";
            std::optional<Config> config;
            if (std::filesystem::exists(data / "config.json")) {
                config = parse_config(test::read_file_text(data / "config.json"));
                if (!config) {
                    ADD_FAILURE() << "after " << cut
                                  << " calls config.json is unreadable: " << test::read_file_text(data / "config.json");
                    ++failures;
                }
            }
            std::optional<Saved> session;
            if (std::filesystem::exists(data / "session.json")) {
                session = load_session(data);
                if (!session) {
                    ADD_FAILURE() << "after " << cut << " calls session.json is unreadable: "
                                  << test::read_file_text(data / "session.json");
                    ++failures;
                }
            }
            const auto config_ok = allowed(configs, returned);
            const auto session_ok = allowed(sessions, returned);
            if (std::find(config_ok.begin(), config_ok.end(), config) == config_ok.end()) {
                ADD_FAILURE() << "after " << cut << " calls (" << returned << " returned) config.json holds "
                              << (config ? config->install_dir.string() : "nothing");
                ++failures;
            }
            if (std::find(session_ok.begin(), session_ok.end(), session) == session_ok.end()) {
                ADD_FAILURE() << "after " << cut << " calls (" << returned << " returned) session.json holds "
                              << (session ? "the token " + session->remember : "nothing");
                ++failures;
            }
            run.drop(folder);
        }
    }
    std::printf("%zu calls recorded, %zu cut points, %zu states judged, %zu distinct\n", record.size(),
                record.size() + 1, states, seen.size());
}

}  // namespace
}  // namespace dm
