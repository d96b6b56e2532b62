// The real window side by side with a bare WebKitGTK window built in the same tree: how long from
// exec until the page is painted, and how much memory the window's processes hold 5 s after.
// "Painted" is seen on the screen itself: the first frame of the window's area that is within 1 %
// of the pixels of the frame it settles on (text in its final font included); until then the
// window shows its own fill or a page still building. Memory is the resident size of the
// started process and every process below it (the web engine's), summed; PSS beside it.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/release/bench_window_bench
//   DM_BENCH_ROUNDS=3; DM_LAUNCHER=path of the launcher (default: beside this program)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "devservice/dev_service.h"
#include "support/child.h"
#include "support/stats.h"

namespace dm::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int width = 960, height = 620, step = 4;  // every 4th pixel of every 4th row is compared

using Frame = std::vector<std::uint32_t>;

class Screen {
public:
    Screen() {
        m_display = XOpenDisplay(nullptr);
        if (!m_display) throw std::runtime_error("no display: run under xvfb-run");
        m_root = DefaultRootWindow(m_display);
        m_x = (DisplayWidth(m_display, DefaultScreen(m_display)) - width) / 2;
        m_y = (DisplayHeight(m_display, DefaultScreen(m_display)) - height) / 2;
    }
    ~Screen() { XCloseDisplay(m_display); }

    // The centred window's area, sampled.
    Frame grab() {
        XImage* image = XGetImage(m_display, m_root, m_x, m_y, width, height, AllPlanes, ZPixmap);
        Frame f;
        if (!image) return f;
        f.reserve((width / step) * (height / step));
        for (int y = 0; y < height; y += step)
            for (int x = 0; x < width; x += step) f.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffff);
        XDestroyImage(image);
        return f;
    }

private:
    Display* m_display = nullptr;
    Window m_root = 0;
    int m_x = 0, m_y = 0;
};

double differing(const Frame& a, const Frame& b) {
    if (a.size() != b.size() || a.empty()) return 1;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return static_cast<double>(n) / static_cast<double>(a.size());
}

// Every process below `root`, `root` included.
std::vector<pid_t> process_tree(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            const pid_t pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const auto close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(text.substr(close + 2));
            char state;
            pid_t parent = 0;
            rest >> state >> parent;
            children.emplace(parent, pid);
        }
        ::closedir(d);
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        auto [a, b] = children.equal_range(tree[i]);
        for (auto it = a; it != b; ++it) tree.push_back(it->second);
    }
    return tree;
}

double kib_field(const std::string& file, const std::string& field) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + field.size());
    return 0;
}

struct Memory {
    double rss_mib = 0, pss_mib = 0;
    std::size_t processes = 0;
};

Memory memory_of(pid_t root) {
    Memory m;
    for (pid_t p : process_tree(root)) {
        const std::string dir = "/proc/" + std::to_string(p);
        m.rss_mib += kib_field(dir + "/status", "VmRSS:") / 1024;
        m.pss_mib += kib_field(dir + "/smaps_rollup", "Pss:") / 1024;
        ++m.processes;
    }
    return m;
}

struct WindowRun {
    bool ok = false;
    double painted_s = 0;
    Memory memory;
};

// Starts `argv`, watches the window's area until 5 s after it first shows something besides the
// window's fill, then measures memory and ends the processes it started.
WindowRun measure(Screen& screen, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const Frame before = screen.grab();
    WindowRun run;
    const auto start = Clock::now();
    const pid_t pid = test::spawn(argv, env);
    if (pid < 0) return run;
    std::vector<std::pair<double, Frame>> frames;
    std::optional<Clock::time_point> first_change;
    Frame fill;
    while (Clock::now() - start < std::chrono::seconds(40)) {
        Frame f = screen.grab();
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        if (!first_change) {
            if (fill.empty() && differing(f, before) > 0.5) fill = f;  // the window, with its fill
            if (!fill.empty() && differing(f, fill) > 0.02) first_change = Clock::now();
        }
        if (frames.empty() || differing(f, frames.back().second) > 0.002) frames.emplace_back(t, std::move(f));
        if (first_change && Clock::now() - *first_change > std::chrono::seconds(5)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (first_change) {
        run.memory = memory_of(pid);
        const Frame settled = screen.grab();
        for (const auto& [t, f] : frames)
            if (differing(f, settled) < 0.01) {
                run.painted_s = t;
                run.ok = true;
                break;
            }
    }
    const auto tree = process_tree(pid);
    for (pid_t p : tree) ::kill(p, SIGTERM);
    (void)test::wait_status(pid);
    for (pid_t p : tree) ::kill(p, SIGKILL);  // whatever of its own tree is left
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return run;
}

int run() {
    const int rounds = std::getenv("DM_BENCH_ROUNDS") ? std::atoi(std::getenv("DM_BENCH_ROUNDS")) : 3;
    const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    const std::string launcher = std::getenv("DM_LAUNCHER") ? std::getenv("DM_LAUNCHER") : (here / "dunmarrow").string();
    const std::string bare = (here / "bench_bare_window").string();

    const fs::path root = fs::temp_directory_path() / ("dm-window-bench-" + std::to_string(::getpid()));
    const fs::path returning = root / "returning", content = root / "content";
    fs::create_directories(returning);
    fs::create_directories(content);
    std::ofstream(returning / "config.json")
        << R"({"install_dir": ")" << returning.string() << R"(", "dpi_fix": false, "first_run_done": true})";
    dev::DevService service({.content_folder = content});
    auto launcher_env = [&](const fs::path& data) {
        return environment_with({"DM_ROOT=" + data.string(), "DM_MANIFEST_URL=" + service.manifest_url(),
                                 "DM_API_URL=" + service.origin(), "DM_GAME_HOST=127.0.0.1"});
    };

    Screen screen;
    Row paint{"page painted after exec (no GPU)", "launcher", "bare WebKitGTK window"};
    Row memory{"memory of the window's processes, 5 s after paint (RSS)", "launcher", "bare WebKitGTK window"};
    Row pss{"the same, proportional (PSS)", "launcher", "bare WebKitGTK window"};
    Row first_run{"page painted on a first run (first-run dialog)", "launcher", "bare WebKitGTK window"};
    Row bare_soft{"bare window: default against compositing off", "bare, default", "bare, WEBKIT_DISABLE_COMPOSITING_MODE=1"};
    paint.goal = 1.2;
    memory.goal = 1.15;
    memory.unit = pss.unit = "MiB";
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
        WindowRun l, f, b, bs;
        std::vector<std::function<void()>> sides = {
            [&] { l = measure(screen, {launcher}, launcher_env(returning)); },
            [&] {
                const fs::path fresh = root / ("fresh" + std::to_string(round));
                fs::create_directories(fresh);
                f = measure(screen, {launcher}, launcher_env(fresh));
            },
            [&] { b = measure(screen, {bare}, environment_with({})); },
            [&] { bs = measure(screen, {bare}, environment_with({"WEBKIT_DISABLE_COMPOSITING_MODE=1"})); },
        };
        std::rotate(sides.begin(), sides.begin() + round % sides.size(), sides.end());
        for (auto& s : sides) s();
        ok = l.ok && f.ok && b.ok && bs.ok;
        if (!ok) {
            std::fprintf(stderr, "a window did not paint (launcher %d, first run %d, bare %d, bare soft %d)\n", l.ok,
                         f.ok, b.ok, bs.ok);
            break;
        }
        paint.add(l.painted_s, b.painted_s);
        memory.add(l.memory.rss_mib, b.memory.rss_mib);
        pss.add(l.memory.pss_mib, b.memory.pss_mib);
        first_run.add(f.painted_s, b.painted_s);
        bare_soft.add(b.painted_s, bs.painted_s);
        std::fprintf(stderr, "  launcher %.2f s %.0f MiB (%zu processes), bare %.2f s %.0f MiB, bare soft %.2f s\n",
                     l.painted_s, l.memory.rss_mib, l.memory.processes, b.painted_s, b.memory.rss_mib, bs.painted_s);
    }
    print_table({paint, memory, pss, first_run, bare_soft});
    std::error_code ec;
    fs::remove_all(root, ec);
    return ok ? 0 : 1;
}

}  // namespace
}  // namespace dm::bench

int main() {
    try {
        return dm::bench::run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
