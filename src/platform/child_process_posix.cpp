#include "platform/child_process.h"

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/environment.h"
#include "support/scope_guard.h"

extern char** environ;

namespace dm {
namespace {

std::string message(int error) { return error_text(error); }

bool is_executable_file(const std::filesystem::path& p) {
    auto info = file_info(p);
    return info && info->kind == FileKind::regular && ::access(p.c_str(), X_OK) == 0;
}

std::string default_search_path() {
    std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n == 0) return "/bin:/usr/bin";
    std::string value(n, '\0');
    ::confstr(_CS_PATH, value.data(), n);
    value.resize(n - 1);
    return value;
}

// Both ends of a pipe, each closed on scope exit unless closed before.
struct Pipe {
    File read;
    File write;
};

void close_end(File& end) { (void)end.close(); }

// Reads both pipes to their ends at once, so a child that fills one while the other is read
// never blocks; the bytes are dropped.
Status<> drain(Pipe& out, Pipe& err) {
    std::array<pollfd, 2> fds{pollfd{out.read.native(), POLLIN, 0}, pollfd{err.read.native(), POLLIN, 0}};
    int open = 2;
    char buffer[16 * 1024];
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return fail(message(errno));
        }
        for (pollfd& p : fds) {
            if (p.fd < 0 || p.revents == 0) continue;
            ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(message(errno));
            if (n == 0) {
                p.fd = -1;  // poll skips negative descriptors
                --open;
            }
        }
    }
    return Ok{};
}

int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

Result<int> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(message(errno));
    }
    return exit_code(status);
}

}  // namespace

Result<std::filesystem::path> find_program(std::string_view name) {
    std::string search = get_env("PATH").value_or(default_search_path());
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = search.find(':', start);
        std::string dir = search.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        auto candidate = join_path(dir.empty() ? "." : dir, name);
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (auto own = executable_folder()) {
        auto candidate = join_path(*own, name);
        if (is_executable_file(candidate)) return candidate;
    }
    return fail(message(ENOENT));
}

Result<int> run_to_end(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // The system would cut such an argument short and the child would get another one.
    for (const std::string& a : args) {
        if (a.find('\0') != std::string::npos) return fail(message(EINVAL));
    }
    Pipe out, err;
    int out_fds[2], err_fds[2];
    if (::pipe2(out_fds, O_CLOEXEC) != 0) return fail(message(errno));
    out.read = File(out_fds[0]);
    out.write = File(out_fds[1]);
    if (::pipe2(err_fds, O_CLOEXEC) != 0) return fail(message(errno));
    err.read = File(err_fds[0]);
    err.write = File(err_fds[1]);

    posix_spawn_file_actions_t actions;
    if (int e = ::posix_spawn_file_actions_init(&actions); e != 0) return fail(message(e));
    ScopeGuard destroy_actions = [&actions] { ::posix_spawn_file_actions_destroy(&actions); };
    int e = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (e == 0) e = ::posix_spawn_file_actions_adddup2(&actions, out.write.native(), STDOUT_FILENO);
    if (e == 0) e = ::posix_spawn_file_actions_adddup2(&actions, err.write.native(), STDERR_FILENO);
    if (e != 0) return fail(message(e));

    std::vector<char*> argv;
    std::string name = program.filename().native();
    argv.push_back(name.data());
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ); spawned != 0) {
        return fail(message(spawned));
    }
    close_end(out.write);
    close_end(err.write);

    auto drained = drain(out, err);
    // Waited for even when reading failed, so no zombie stays; with the pipes closed first, a
    // child still writing ends instead of blocking.
    close_end(out.read);
    close_end(err.read);
    auto code = wait_for(pid);
    if (!drained) return fail(drained.error());
    return code;
}

Result<ChildProcess> ChildProcess::start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                         const std::filesystem::path& working_folder) {
    for (const std::string& a : args) {
        if (a.find('\0') != std::string::npos) return fail(message(EINVAL));
    }
    posix_spawn_file_actions_t actions;
    if (int e = ::posix_spawn_file_actions_init(&actions); e != 0) return fail(message(e));
    ScopeGuard destroy_actions = [&actions] { ::posix_spawn_file_actions_destroy(&actions); };
    if (int e = ::posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str()); e != 0) return fail(message(e));

    std::string path = program.native();
    std::vector<char*> argv{path.data()};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // A relative program path is taken from the launcher's folder, as the start on Windows does;
    // only the new process enters the working folder.
    const auto absolute = std::filesystem::absolute(program);
    if (int e = ::posix_spawn(&pid, absolute.c_str(), &actions, nullptr, argv.data(), environ); e != 0)
        return fail(message(e));
    return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_pid(other.m_pid) { other.m_pid = -1; }

std::optional<int> ChildProcess::exit_status() {
    if (m_pid < 0) return std::nullopt;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(static_cast<pid_t>(m_pid), &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != m_pid) return std::nullopt;
    m_pid = -1;  // reaped: nothing is left to release
    return exit_code(status);
}

void ChildProcess::release() {
    if (m_pid < 0) return;
    // Windows forgets an ended process once its handles are closed; here someone must collect its
    // exit status, or it stays listed as a zombie. A thread of its own waits for that.
    std::thread([pid = static_cast<pid_t>(m_pid)] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    m_pid = -1;
}

}  // namespace dm
