// The updater behind the shell's facility: checks the update feed, keeps the latest update it
// found, downloads that update's launcher beside the installed one, refuses it unless its
// minisign signature verifies against the configured key and its trusted comment names that
// version and this platform, and installs it in place. Plain functions of files and HTTP, no
// window: the shell's facility wraps them in commands.
//
//   Updater updater;
//   auto found = updater.check(settings);            // null, or the update's record
//   if (found && *found) updater.download_and_install(settings, (*found)->rid, events);
//
// Threads: every method may be called from any thread, several at once. One mutex guards the
// latest record; it is never held across a download or the disk work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/result.h"
#include "updater/feed.h"
#include "updater/staged_file.h"

namespace dm {

struct UpdaterSettings {
    std::string endpoint;         // the feed's address, the first of the configured `endpoints`
    std::string pubkey;           // Base64 of a minisign public-key file
    std::string current_version;  // the running launcher's version
    std::string platform = std::string(update_platform);
    std::filesystem::path launcher;  // the installed launcher file that an update replaces
    bool allow_plain_http = false;   // development builds may fetch from http:// on loopback
    std::uint64_t max_artifact_bytes = 256ull << 20;
};

// What the page learns of an update.
struct UpdateRecord {
    std::uint32_t rid = 0;
    std::string version, current_version;
    std::optional<std::string> date, notes;
};
nlohmann::json to_json(const UpdateRecord& record);

// The download's progress, as the page's channel receives it.
class DownloadEvents {
public:
    virtual ~DownloadEvents() = default;
    virtual void started(std::optional<std::uint64_t> length) = 0;
    virtual void chunk(std::size_t bytes) = 0;
    virtual void finished() = 0;
};

class Updater {
public:
    // The update the feed offers when it is newer than the running launcher, else nothing. A
    // feed answered 204 offers nothing. Each answer replaces the update kept before.
    [[nodiscard]] Result<std::optional<UpdateRecord>> check(const UpdaterSettings& settings);
    // Downloads and verifies the update `rid`; it stays staged beside the launcher for `install`.
    [[nodiscard]] Status<> download(const UpdaterSettings& settings, std::uint32_t rid, DownloadEvents& events);
    // Puts the staged update of `rid` in place of the launcher.
    [[nodiscard]] Status<> install(const UpdaterSettings& settings, std::uint32_t rid);
    [[nodiscard]] Status<> download_and_install(const UpdaterSettings& settings, std::uint32_t rid,
                                                DownloadEvents& events);

private:
    struct Held {
        std::uint32_t rid = 0;
        Feed feed;
        std::shared_ptr<StagedFile> staged;  // after a download that verified
    };
    std::mutex m_mutex;  // guards the two below
    std::optional<Held> m_latest;
    std::uint32_t m_next_rid = 1;
};

}  // namespace dm
