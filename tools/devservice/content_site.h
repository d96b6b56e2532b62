// The content half of the development game service: the manifest at /manifest.json and the game
// files of one folder under /files/, with Range requests, a count of the transfers running at
// once, and faults on demand per file.
//
//   ContentSite& content = service.content();
//   content.set_fault("bin/client.dll", Fault::short_body);
//   auto text = content.manifest_for_folder("1.0");  // served unless set_manifest gave another
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace dm::dev {

enum class Fault {
    none,
    wrong_digest,    // one byte of the body differs
    short_body,      // the body ends early, cleanly
    long_body,       // the file, then `long_body_extra` more bytes
    not_found,       // 404
    server_error,    // 500
    slow_head,       // the head waits (30 s unless set_slow says otherwise) before it is sent
    slow_body,       // half the body, a wait (likewise), then the rest
    ignore_range,    // a Range request answered 200 with the whole file
    reset_mid_body,  // half the body, then the connection is dropped
    shifted_range,   // a Range answered 206 from 100 bytes before the asked start, and says so
    partial_range,   // a Range answered 206 with only the first half of the rest, and says so
};

// How /manifest.json answers.
struct ManifestReply {
    int status = 200;
    std::optional<std::string> body;  // none: the manifest built from the folder
    std::chrono::milliseconds head_delay{0};
    // The first half of the body, a wait, then the rest.
    std::chrono::milliseconds body_stall{0};
};

struct FileEntry {
    std::string path;  // relative, "/" separated
    std::uint64_t size = 0;
    std::string sha256;
};

class ContentSite {
public:
    explicit ContentSite(std::filesystem::path folder);
    ~ContentSite();

    // Routes /manifest.json and /files/... on `server`; `base_url` is what manifests built here
    // name as their base address.
    void attach(httplib::Server& server, std::string base_url);
    // Ends every wait of a slow reply at once, so the server can stop.
    void shutdown();

    const std::filesystem::path& folder() const { return m_folder; }
    const std::string& base_url() const { return m_base_url; }

    // Every file below the folder, in path order, with its size and digest.
    std::vector<FileEntry> scan() const;
    // A manifest object of the folder's files.
    std::string manifest_for_folder(const std::string& version = "1.0") const;

    void set_manifest(ManifestReply reply);
    void set_fault(const std::string& path, Fault fault);
    void clear_faults();
    // The waits of `slow_head` and of `slow_body`.
    void set_slow(std::chrono::milliseconds head, std::chrono::milliseconds body) {
        m_slow_head_ms = head.count();
        m_slow_body_ms = body.count();
    }
    // A pause after every chunk sent, for every file.
    void set_chunk_delay(std::chrono::microseconds delay) { m_chunk_delay_us = delay.count(); }
    void set_long_body_extra(std::uint64_t bytes) { m_long_extra = bytes; }

    int active_transfers() const { return m_active.load(); }
    int peak_transfers() const { return m_peak.load(); }
    // The most transfers of one file that ran at the same time.
    int peak_transfers(const std::string& path) const;
    int file_requests() const { return m_file_requests.load(); }
    int manifest_requests() const { return m_manifest_requests.load(); }
    std::uint64_t bytes_sent() const { return m_bytes_sent.load(); }
    // The Range header of the latest request for `path`, empty when it had none.
    std::optional<std::string> last_range(const std::string& path) const;
    void reset_counts();

private:
    struct FileReply;
    bool pause(std::chrono::milliseconds wait);
    Fault fault_for(const std::string& path) const;

    std::filesystem::path m_folder;
    std::string m_base_url;

    mutable std::mutex m_mutex;  // guards the maps and the manifest reply
    std::condition_variable m_wake;
    bool m_stopping = false;
    ManifestReply m_manifest;
    std::map<std::string, Fault> m_faults;
    std::map<std::string, std::string> m_ranges;
    std::map<std::string, std::pair<int, int>> m_per_file;  // running now, most at once
    struct KnownDigest {
        std::uintmax_t size = 0;
        long long changed = 0;  // modification time
        std::string digest;
    };
    mutable std::map<std::string, KnownDigest> m_digests;  // by path, rehashed when a file changes

    std::atomic<long long> m_slow_head_ms{30000}, m_slow_body_ms{30000};
    std::atomic<long long> m_chunk_delay_us{0};
    std::atomic<std::uint64_t> m_long_extra{8 << 20};
    std::atomic<int> m_active{0}, m_peak{0}, m_file_requests{0}, m_manifest_requests{0};
    std::atomic<std::uint64_t> m_bytes_sent{0};
};

}  // namespace dm::dev
