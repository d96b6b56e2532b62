// Test fixture: the "new launcher" that update tests serve, install and restart into. It records
// that it was started, from which file and with which arguments, into the file named by
// DM_UPDATE_RECORD (one JSON object per start, appended), and ends.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    const char* record = std::getenv("DM_UPDATE_RECORD");
    if (!record || !*record) return 2;
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string line = "{\"exe\":" + json_string(n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : "") +
                       ",\"args\":[";
    for (int i = 0; i < argc; ++i) line += (i ? "," : "") + json_string(argv[i]);
    line += "]}\n";
    std::FILE* out = std::fopen(record, "a");
    if (!out) return 1;
    std::fputs(line.c_str(), out);
    return std::fclose(out) == 0 ? 0 : 1;
}
