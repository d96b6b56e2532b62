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
#include <unistd.h>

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

bool record(const char* file, int argc, char** argv) {
    nlohmann::json args = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    nlohmann::json languages = nlohmann::json::object();
    for (const char* name : {"YorlDB_Static2.qel", "fontconfig.ini", "Sound.qel"})
        languages[name] = digest_of_file(cwd / ".." / "Data" / name);
    const nlohmann::json out = {
        {"args", args}, {"cwd", cwd.string()}, {"language_files", languages}, {"pid", ::getpid()}};
    // Complete or absent for a reader that waits for it; a temporary name of this client's own,
    // so that two clients started at once do not write into one.
    const std::string temp = std::string(file) + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream stream(temp);
        stream << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (!stream.flush()) return false;
    }
    return std::rename(temp.c_str(), file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* file = std::getenv("DM_TEST_CLIENT_RECORD"); file && *file) {
        if (!record(file, argc, argv)) return 70;
    }
    if (const char* status = std::getenv("DM_TEST_CLIENT_EXIT"); status && *status) return std::atoi(status);
    if (const char* lifetime = std::getenv("DM_TEST_CLIENT_LIFETIME"); lifetime && *lifetime) {
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(lifetime)));
        return 0;
    }
    for (;;) ::pause();
}
