/*
 * Finds, starts and watches child processes on Windows. find_program walks the semicolon-separated
 * PATH, then the launcher's own folder, and program_in tries each name as given or with the
 * PATHEXT extensions. run_to_end turns the arguments into one UTF-16 command line, gives the child
 * NUL as input and two pipes as output and error, reads both pipes to their ends at once, then
 * waits and returns the exit code. ChildProcess::start runs a program in a working folder and
 * keeps its process handle, which exit_status polls and release closes. create_process limits what
 * the child inherits to an explicit list of handles.
 */
#include "platform/child_process.h"

#include <thread>

#include <windows.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/win32_support.h"
#include "platform/windows_rules.h"
#include "platform/environment.h"

namespace dm {
namespace {

std::string last_message() { return win32::last_error().message(); }

// A NUL inside an argument would end the wide command line there, and the child would get a
// shorter one.
bool holds_nul(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (a.find('\0') != std::string::npos) return true;
    return false;
}

// A path whose attributes cannot be read, because it is missing or unreachable, counts as no file.
bool is_file(const std::filesystem::path& p) {
    const DWORD attributes = ::GetFileAttributesW(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// `name` itself, then with each of the extensions that PATHEXT names when it has none.
std::optional<std::filesystem::path> program_in(const std::filesystem::path& dir, std::string_view name) {
    const auto candidate = join_path(dir, name);
    // "tool.exe" is tried as given; a bare "tool" goes straight to the PATHEXT loop, so a file
    // without an extension is never returned.
    if (candidate.has_extension() && is_file(candidate)) return candidate;
    const std::string extensions = get_env("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
    // For ".COM;;.EXE" the empty piece between the two semicolons is skipped by end > start; after
    // the last piece, end equals the size and start passes it, which ends the loop.
    for (std::size_t start = 0; start <= extensions.size();) {
        std::size_t end = extensions.find(';', start);
        if (end == std::string::npos) end = extensions.size();
        if (end > start) {
            auto with = join_path(dir, std::string(name) + extensions.substr(start, end - start));
            if (is_file(with)) return with;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// The command line as CreateProcessW takes it: writable UTF-16.
Result<std::wstring> command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
    if (holds_nul(args)) return fail(error_text(EINVAL));
    auto line = windows_command_line(path_to_utf8_lossy(program), args);
    if (!line) return fail(line.error());
    // CreateProcessW may write into the command line, so the caller gets its own wide string and
    // passes line.data().
    return win32::widen(*line);
}

// Reads a pipe to its end and drops the bytes.
void drain(HANDLE pipe) {
    char buffer[16 * 1024];
    DWORD n = 0;
    // Once every write end is closed, ReadFile fails or reads zero bytes, and either ends the
    // loop.
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    }
}

// Null and INVALID_HANDLE_VALUE both mean empty: CreatePipe leaves null on failure, CreateFileW
// returns the other.
struct Handle {
    HANDLE h = nullptr;
    ~Handle() { reset(); }
    void reset() {
        if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        h = nullptr;
    }
};

// A process started with exactly `inherited` handles as its own (no other inheritable handle of
// the launcher, such as another run's pipe, leaks into it).
BOOL create_process(const std::filesystem::path& program, std::wstring& line, const wchar_t* folder,
                    STARTUPINFOW& startup, std::vector<HANDLE> inherited, PROCESS_INFORMATION& info) {
    // With no handles to pass, inheritance is turned off altogether.
    if (inherited.empty())
        return ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                                nullptr, folder, &startup, &info);
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return FALSE;
    // Each listed handle must itself be inheritable, which is why run_to_end creates its pipes and
    // NUL with inheritable attributes.
    BOOL ok = ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                          inherited.size() * sizeof(HANDLE), nullptr, nullptr);
    if (ok) {
        STARTUPINFOEXW extended{};
        extended.StartupInfo = startup;
        // cb must cover the extended structure, or CreateProcessW would not read lpAttributeList.
        extended.StartupInfo.cb = sizeof extended;
        extended.lpAttributeList = attributes;
        ok = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                              CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr, folder,
                              &extended.StartupInfo, &info);
    }
    // Deleting the list may change the last error, so it is saved and restored for last_message.
    const DWORD error = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    ::SetLastError(error);
    return ok;
}

}  // namespace

Result<std::filesystem::path> find_program(std::string_view name) {
    // An unset PATH searches only the launcher's folder; empty entries, as in "a;;b", are skipped
    // and never mean the current folder.
    const std::string search = get_env("PATH").value_or("");
    for (std::size_t start = 0; start <= search.size();) {
        std::size_t end = search.find(';', start);
        if (end == std::string::npos) end = search.size();
        const std::string dir = search.substr(start, end - start);
        if (!dir.empty()) {
            if (auto found = program_in(path_from_utf8(dir), name)) return *found;
        }
        start = end + 1;
    }
    if (auto own = executable_folder()) {
        if (auto found = program_in(*own, name)) return *found;
    }
    return fail(win32::error(ERROR_FILE_NOT_FOUND).message());
}

Result<int> run_to_end(const std::filesystem::path& program, const std::vector<std::string>& args) {
    auto line = command_line(program, args);
    if (!line) return fail(line.error());
    // The read ends are then made non-inheritable, so the child never holds a reader of its own
    // output.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle out_read, out_write, err_read, err_write, null_in;
    if (!::CreatePipe(&out_read.h, &out_write.h, &inheritable, 0) ||
        !::CreatePipe(&err_read.h, &err_write.h, &inheritable, 0))
        return fail(last_message());
    ::SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
    // A child that reads its input gets end of file at once.
    null_in.h = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                              0, nullptr);
    if (null_in.h == INVALID_HANDLE_VALUE) return fail(last_message());

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in.h;
    startup.hStdOutput = out_write.h;
    startup.hStdError = err_write.h;
    PROCESS_INFORMATION info{};
    if (!create_process(program, *line, nullptr, startup, {null_in.h, out_write.h, err_write.h}, info))
        return fail(last_message());
    Handle process{info.hProcess}, thread{info.hThread};
    // The launcher's write ends must close, or the pipes would never end while it still holds a
    // writer.
    out_write.reset();
    err_write.reset();
    null_in.reset();
    // Both pipes at once, so that a child filling one while the other is read never blocks.
    std::thread errors([&] { drain(err_read.h); });
    drain(out_read.h);
    errors.join();
    // A child may close its outputs and keep running, so it is still waited for.
    if (::WaitForSingleObject(process.h, INFINITE) != WAIT_OBJECT_0) return fail(last_message());
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.h, &code)) return fail(last_message());
    // Codes above INT_MAX, such as 0xC0000005, come out negative.
    return static_cast<int>(code);
}

Result<ChildProcess> ChildProcess::start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                         const std::filesystem::path& working_folder) {
    // A relative program path is taken from the launcher's folder; only the new process
    // starts in the working folder.
    std::error_code ec;
    // Resolved against the launcher's current folder, before the child enters the working folder.
    const auto absolute = std::filesystem::absolute(program, ec);
    if (ec) return fail(ec.message());
    auto line = command_line(absolute, args);
    if (!line) return fail(line.error());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // No handle is inherited and no standard handle is redirected.
    if (!create_process(absolute, *line, working_folder.c_str(), startup, {}, info)) return fail(last_message());
    ::CloseHandle(info.hThread);
    return ChildProcess(static_cast<long>(info.dwProcessId), info.hProcess);
}

// The source is cleared so that it no longer refers to the process and does not close the same
// handle.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : m_pid(other.m_pid), m_process(other.m_process) {
    other.m_pid = -1;
    other.m_process = nullptr;
}

std::optional<int> ChildProcess::exit_status() {
    if (m_pid < 0 || !m_process) return std::nullopt;
    // A zero timeout makes this a poll: a running process gives WAIT_TIMEOUT and nothing is
    // returned.
    if (::WaitForSingleObject(m_process, 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(m_process, &code)) return std::nullopt;
    // The handle is closed once the code is read, so later calls return nothing.
    release();
    return static_cast<int>(code);
}

// Windows forgets an ended process once its handles are closed: nothing waits for it.
void ChildProcess::release() {
    if (m_process) ::CloseHandle(m_process);
    m_process = nullptr;
    m_pid = -1;
}

// Windows starts any file as a program: only that it is there is checked.
Status<> allow_execution(const std::filesystem::path& program) {
    // Fails with the system's message when the path is missing or cannot be reached.
    if (::GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) return fail(last_message());
    return Ok{};
}

}  // namespace dm
