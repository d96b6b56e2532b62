// The real `minisign` program, run by tests to make keys and signatures.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

extern char** environ;

namespace dm::testing {

// The development key pair committed as a test fixture.
inline const std::filesystem::path dev_key_folder = DM_SOURCE_DIR "/tools/update_test_key";
inline const std::filesystem::path dev_secret_key = dev_key_folder / "dev-update-TEST-ONLY.key";
inline const std::filesystem::path dev_public_key = dev_key_folder / "dev-update-TEST-ONLY.pub";

inline void run_minisign(std::vector<std::string> args) {
    args.insert(args.begin(), "minisign");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start minisign");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("minisign " + args[1] + " failed");
}

enum class SignForm { prehashed, legacy };

// The signature file that `minisign -S` writes for `file`.
inline std::string minisign_sign(const std::filesystem::path& secret_key, const std::filesystem::path& file,
                                 const std::string& trusted_comment, SignForm form = SignForm::prehashed) {
    const auto signature = file.string() + ".minisig";
    std::vector<std::string> args = {"-S", "-s", secret_key.string(), "-m", file.string(), "-x", signature,
                                     "-t", trusted_comment};
    if (form == SignForm::legacy) args.push_back("-l");
    run_minisign(args);
    return read_file_text(signature);
}

// A fresh key pair made by `minisign -G` in `folder`: {secret key file, public key file}.
inline std::pair<std::filesystem::path, std::filesystem::path> minisign_generate(const std::filesystem::path& folder) {
    const auto secret = folder / "other.key", pub = folder / "other.pub";
    run_minisign({"-G", "-W", "-f", "-p", pub.string(), "-s", secret.string()});
    return {secret, pub};
}

}  // namespace dm::testing
