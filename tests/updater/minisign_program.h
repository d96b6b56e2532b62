// The real `minisign` program, run by tests to make keys and signatures.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "devservice/update_feed.h"
#include "testing/temp_dir.h"

namespace dm::test {

// The development key pair committed as a test fixture.
inline const std::filesystem::path dev_key_folder = DM_SOURCE_DIR "/tools/update_test_key";
inline const std::filesystem::path dev_secret_key = dev_key_folder / "dev-update-TEST-ONLY.key";
inline const std::filesystem::path dev_public_key = dev_key_folder / "dev-update-TEST-ONLY.pub";

enum class SignForm { prehashed, legacy };

// The signature file that `minisign -S` writes for `file`.
inline std::string minisign_sign(const std::filesystem::path& secret_key, const std::filesystem::path& file,
                                 const std::string& trusted_comment, SignForm form = SignForm::prehashed) {
    const auto signature = file.string() + ".minisig";
    std::vector<std::string> args = {"-S", "-s", secret_key.string(), "-m", file.string(), "-x", signature,
                                     "-t", trusted_comment};
    if (form == SignForm::legacy) args.push_back("-l");
    dev::run_minisign(args);
    return read_file_text(signature);
}

// A fresh key pair made by `minisign -G` in `folder`: {secret key file, public key file}.
inline std::pair<std::filesystem::path, std::filesystem::path> minisign_generate(const std::filesystem::path& folder) {
    const auto secret = folder / "other.key", pub = folder / "other.pub";
    dev::run_minisign({"-G", "-W", "-f", "-p", pub.string(), "-s", secret.string()});
    return {secret, pub};
}

}  // namespace dm::test
