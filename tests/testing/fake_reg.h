// A recording fake of the registry tool: a script named `reg` in its own folder, put first on
// PATH by the test, that appends every call's argument list to a log and ends with a chosen exit
// code.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace dm::test {

class FakeReg {
public:
    explicit FakeReg(const std::filesystem::path& folder, int exit_code = 0) : m_folder(folder) {
        std::filesystem::create_directories(folder);
        m_log = folder / "calls.log";
        set_exit_code(exit_code);
    }

    // Rewrites the script. Each call is logged as its argument count and its arguments, every one
    // ended by a NUL byte, so spaces and empty arguments survive.
    void set_exit_code(int code) {
        auto script = m_folder / "reg";
        write_file(script, "#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" >> '" + m_log.string() + "'\nexit " +
                               std::to_string(code) + "\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    const std::filesystem::path& folder() const { return m_folder; }

    // The argument lists of the calls so far, in order.
    std::vector<std::vector<std::string>> calls() const {
        std::string log = read_file_text(m_log);
        std::vector<std::string> tokens;
        for (std::size_t start = 0; start < log.size();) {
            std::size_t end = log.find('\0', start);
            tokens.push_back(log.substr(start, end - start));
            start = end + 1;
        }
        std::vector<std::vector<std::string>> out;
        for (std::size_t i = 0; i < tokens.size();) {
            std::size_t n = std::stoul(tokens[i++]);
            out.emplace_back(tokens.begin() + static_cast<long>(i), tokens.begin() + static_cast<long>(i + n));
            i += n;
        }
        return out;
    }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_log;
};

}  // namespace dm::test
