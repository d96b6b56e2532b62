// The fixture game client, installed as bin/tkclient_nourl.exe: a stand-in for the real client
// that shows what the launcher handed it.
//
//   DM_TEST_CLIENT_RECORD=FILE  write {"args", "cwd", "language_files", "pid"} to FILE at start:
//                               the arguments after the program, the working folder, and for
//                               each language file in ../Data its SHA-256 (null when absent)
//   DM_TEST_CLIENT_EXIT=N       end with status N right after that, instead of staying up
//   DM_TEST_CLIENT_LIFETIME=S   stay up S seconds, then end with status 0 (default: until ended)
//
// Without DM_TEST_CLIENT_RECORD nothing is written: the demo game of ./dm run keeps the
// credentials on the command line only.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace {

nlohmann::json digest_of_file(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return nullptr;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) out += {hex[d[i] >> 4], hex[d[i] & 15]};
    return out;
}

#ifdef _WIN32
// Windows hands a program UTF-16: the arguments (as the C runtime splits the command line), the
// folder and the variables are recorded as UTF-8 from that, never through the ANSI code page.
std::string utf8(const wchar_t* wide) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}
std::string variable(const wchar_t* name) {
    const wchar_t* value = ::_wgetenv(name);
    return value ? utf8(value) : std::string();
}
using Arg = wchar_t*;
std::string text_of(const Arg a) { return utf8(a); }
std::string folder_text(const std::filesystem::path& p) { return utf8(p.c_str()); }
long own_pid() { return static_cast<long>(::GetCurrentProcessId()); }
#else
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}
using Arg = char*;
std::string text_of(const Arg a) { return a; }
std::string folder_text(const std::filesystem::path& p) { return p.string(); }
long own_pid() { return static_cast<long>(::getpid()); }
#endif

bool record(const std::filesystem::path& file, int argc, Arg* argv) {
    nlohmann::json args = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) args.push_back(text_of(argv[i]));
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    nlohmann::json languages = nlohmann::json::object();
    for (const char* name : {"YorlDB_Static2.qel", "fontconfig.ini", "Sound.qel"})
        languages[name] = digest_of_file(cwd / ".." / "Data" / name);
    const nlohmann::json out = {
        {"args", args}, {"cwd", folder_text(cwd)}, {"language_files", languages}, {"pid", own_pid()}};
    // Complete or absent for a reader that waits for it; a temporary name of this client's own,
    // so that two clients started at once do not write into one.
    auto temp = file;
    temp += ".tmp." + std::to_string(own_pid());
    {
        std::ofstream stream(temp);
        stream << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (!stream.flush()) return false;
    }
    std::filesystem::rename(temp, file, ec);
    return !ec;
}

}  // namespace

#ifdef _WIN32
#define DM_NAME(text) L##text
int wmain(int argc, wchar_t** argv) {
#else
#define DM_NAME(text) text
int main(int argc, char** argv) {
#endif
    if (const std::string file = variable(DM_NAME("DM_TEST_CLIENT_RECORD")); !file.empty()) {
        if (!record(std::filesystem::path(std::u8string(file.begin(), file.end())), argc, argv)) return 70;
    }
    if (const std::string status = variable(DM_NAME("DM_TEST_CLIENT_EXIT")); !status.empty())
        return std::atoi(status.c_str());
    if (const std::string lifetime = variable(DM_NAME("DM_TEST_CLIENT_LIFETIME")); !lifetime.empty()) {
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(lifetime.c_str())));
        return 0;
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
