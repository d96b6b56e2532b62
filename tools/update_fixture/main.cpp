// Test fixture: the "new launcher" that update tests serve, install and restart into. It records
// that it was started, from which file and with which arguments, into the file named by
// DM_UPDATE_RECORD (one JSON object per start, appended), and ends. The record is replaced whole,
// never written in place.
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
    // The record so far and this start's line go to another name first, then take the record's
    // name: a test that reads the record as soon as it exists never sees half of it.
    std::string content;
    if (std::FILE* in = std::fopen(record, "r")) {
        char chunk[4096];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) content.append(chunk, got);
        std::fclose(in);
    }
    content += line;
    const std::string temp = std::string(record) + ".tmp." + std::to_string(::getpid());
    std::FILE* out = std::fopen(temp.c_str(), "w");
    if (!out) return 1;
    const bool written = std::fwrite(content.data(), 1, content.size(), out) == content.size();
    if (std::fclose(out) != 0 || !written || std::rename(temp.c_str(), record) != 0) {
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
