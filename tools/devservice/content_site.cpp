/*
 * Serves one folder's game files and a JSON manifest of them over two httplib routes, with
 * per-path faults injected into the answers. attach registers the routes: the manifest route sends
 * either the body given to set_manifest or a manifest built by scan, which hashes each regular
 * file and keeps its digest until the file's size or modification time changes. The file route
 * looks up the path's fault, opens the file, applies a Range start, and hands a shared FileReply
 * to a chunked content provider, which httplib calls with growing offsets until send finishes or
 * returns false. m_mutex guards the maps and the manifest reply, while the counters are atomics.
 * Every wait goes through pause on m_wake, so shutdown ends all of them at once.
 */
#include "devservice/content_site.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <share.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <memory>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace dm::dev {
namespace {

// 256 KiB, the size of each file read, of each write to the sink, and of the digest's read buffer.
constexpr std::size_t chunk = 256 * 1024;

// The few file calls of the service, on a descriptor of the C library on both systems; names
// are UTF-8 (a narrow path would go through the ANSI code page on Windows).
std::filesystem::path utf8_path(const std::string& text) { return std::filesystem::path(std::u8string(text.begin(), text.end())); }
#ifdef _WIN32
// fd starts at -1, so a failed open returns -1. _SH_DENYNO lets other openers read and write the
// file meanwhile, and _O_NOINHERIT keeps the descriptor out of child processes.
int open_for_reading(const std::filesystem::path& path) {
    int fd = -1;
    ::_wsopen_s(&fd, path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, 0);
    return fd;
}
long long read_from(int fd, char* into, std::size_t n) { return ::_read(fd, into, static_cast<unsigned>(n)); }
// Seeks and then reads, so it moves the descriptor's position, unlike pread. Each FileReply owns
// its own descriptor.
long long read_at(int fd, char* into, std::size_t n, std::uint64_t at) {
    if (::_lseeki64(fd, static_cast<long long>(at), SEEK_SET) < 0) return -1;
    return read_from(fd, into, n);
}
void close_file(int fd) { ::_close(fd); }
// Fails for anything but a regular file, such as a directory, and the caller then answers 404.
bool regular_size(int fd, std::uint64_t& size) {
    struct _stat64 st {};
    if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}
// One look at the file for both its size and its change time.
bool regular_file_state(const std::filesystem::path& path, std::uint64_t& size, long long& changed) {
    struct _stat64 st {};
    if (::_wstat64(path.c_str(), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    // Whole seconds scaled to nanoseconds, the unit the POSIX branch produces, so cached values in
    // m_digests compare alike.
    changed = static_cast<long long>(st.st_mtime) * 1'000'000'000LL;
    return true;
}
#else
// Never blocks on whatever stands there.
int open_for_reading(const std::filesystem::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }
long long read_from(int fd, char* into, std::size_t n) { return ::read(fd, into, n); }
long long read_at(int fd, char* into, std::size_t n, std::uint64_t at) {
    // Reads at an offset without moving the descriptor's file position.
    return ::pread(fd, into, n, static_cast<off_t>(at));
}
void close_file(int fd) { ::close(fd); }
bool regular_size(int fd, std::uint64_t& size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}
bool regular_file_state(const std::filesystem::path& path, std::uint64_t& size, long long& changed) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    // Nanoseconds since the epoch, with the sub-second part included.
    changed = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
    return true;
}
#endif

// Computed here on its own, so that the service never shares a fault with the launcher's digest.
std::string file_digest(const std::filesystem::path& path) {
    // The deleter frees the context on every path out of the function.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    // If the open fails, the loop is skipped and the result is the digest of no bytes.
    const int fd = open_for_reading(path);
    std::vector<char> buf(chunk);
    long long n;
    // Stops at end of file (0) or at a read error (negative). After an error, the digest covers
    // only the bytes read so far.
    while (fd >= 0 && (n = read_from(fd, buf.data(), buf.size())) > 0)
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
    if (fd >= 0) close_file(fd);
    // 32 bytes is the SHA-256 output size.
    unsigned char d[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), d, &len);
    std::string hex;
    // Lower-case hex, two characters per byte, high nibble first; the byte 0xa3 becomes "a3".
    for (unsigned i = 0; i < len; ++i) {
        static const char h[] = "0123456789abcdef";
        hex += h[d[i] >> 4];
        hex += h[d[i] & 15];
    }
    return hex;
}

// Takes only the start of "bytes=N-" and ignores whatever follows the '-', so "bytes=100-199"
// yields 100. "bytes=-500" and "items=0-" yield nothing, and the file is then sent whole with 200.
std::optional<std::uint64_t> range_start(const std::string& header) {
    if (!header.starts_with("bytes=")) return std::nullopt;
    std::uint64_t v = 0;
    // 6 is the length of "bytes=".
    std::size_t i = 6;
    if (i >= header.size() || !std::isdigit(static_cast<unsigned char>(header[i]))) return std::nullopt;
    for (; i < header.size() && std::isdigit(static_cast<unsigned char>(header[i])); ++i) v = v * 10 + (header[i] - '0');
    if (i >= header.size() || header[i] != '-') return std::nullopt;
    return v;
}

}  // namespace

// One file body in flight: what is sent, from where, and how it misbehaves.
struct ContentSite::FileReply {
    ContentSite* site = nullptr;
    int fd = -1;
    std::uint64_t start = 0;  // first byte of the file sent
    std::uint64_t size = 0;   // the file's size
    std::uint64_t end = 0;    // one past the last byte sent; the size when 0
    // Copied from fault_for when the request arrived; later set_fault calls do not affect a reply
    // already running.
    Fault fault = Fault::none;
    // Set once slow_body's wait has happened, so later calls past the half do not wait again.
    bool paused = false;
    // Key into m_per_file for the running and peak counts.
    std::string path;
    std::string buf;  // one chunk, reused

    FileReply(ContentSite* s, int file, std::string p) : site(s), fd(file), path(std::move(p)) {
        const int now = ++site->m_active;
        // On failure, compare_exchange_weak reloads the current peak into `peak`. The loop ends
        // once the peak is at least `now` or the swap succeeds. Two replies reaching 3 and 4 at
        // once leave the peak at 4.
        for (int peak = site->m_peak.load(); now > peak && !site->m_peak.compare_exchange_weak(peak, now);) {
        }
        std::lock_guard lock(site->m_mutex);
        // The first transfer of a path creates its entry as {0, 0}.
        auto& [running, most] = site->m_per_file[path];
        most = std::max(most, ++running);
    }
    // Runs when the last shared_ptr goes, which is the provider's copy or the handler's on a 416.
    // stop_counting does nothing if send already stopped counting.
    ~FileReply() {
        close_file(fd);
        stop_counting();
    }

    // A transfer stops counting when its body ends, before the client can see the end: a client
    // that goes on with its next request on the same connection must not find this one still
    // counted, whenever the server gets round to dropping the reply.
    void stop_counting() {
        // Guards against decrementing twice, once at body end and again in the destructor.
        if (!counted) return;
        counted = false;
        --site->m_active;
        std::lock_guard lock(site->m_mutex);
        --site->m_per_file[path].first;
    }
    // True from construction, because the constructor has already counted this reply.
    bool counted = true;

    // The number of body bytes this reply sends in all.
    std::uint64_t body_length() const {
        // With size 1000 and start 0, rest is 1000. short_body sends 1000 - max(1, 250) = 750
        // bytes, and a rest of 3 sends 2. long_body sends 1000 plus m_long_extra, where the bytes
        // past the file are filler.
        const std::uint64_t rest = (end ? end : size) - start;
        switch (fault) {
        case Fault::short_body: return rest > 0 ? rest - std::max<std::uint64_t>(1, rest / 4) : 0;
        case Fault::long_body: return rest + site->m_long_extra.load();
        default: return rest;
        }
    }

    // httplib passes the number of bytes already written as offset. Returning false drops the
    // connection.
    bool send(std::size_t offset, httplib::DataSink& sink) {
        const std::uint64_t total = body_length();
        if (offset >= total) {
            stop_counting();
            sink.done();
            return true;
        }
        // Half of the file from start, not of total. Size 1000 with start 0 gives 500.
        const std::uint64_t half = (size - start) / 2;
        // reset_mid_body returns false after its wait whether or not the wait was cut short.
        // paused is not needed there, because the connection ends.
        if ((fault == Fault::slow_body || fault == Fault::reset_mid_body) && offset >= half && !paused) {
            if (fault == Fault::reset_mid_body) {
                // Give the client time to take the first half in, so that the drop cannot take the
                // half with it; then drop the connection.
                site->pause(std::chrono::milliseconds(200));
                return false;
            }
            paused = true;
            // pause returns false on shutdown, which ends the reply instead of finishing it.
            if (!site->pause(std::chrono::milliseconds(site->m_slow_body_ms.load()))) return false;
        }
        std::uint64_t want = std::min<std::uint64_t>(chunk, total - offset);
        // Clamps the first half so that one call ends exactly at half. With size 1000, the first
        // write is 500 bytes and the next call, at offset 500, is the one that waits.
        if ((fault == Fault::slow_body || fault == Fault::reset_mid_body) && offset < half)
            want = std::min<std::uint64_t>(want, half - offset);
        buf.resize(want);
        const std::uint64_t file_pos = start + offset;
        // Bytes past the file's end, which only long_body reaches, are not read but filled in.
        std::uint64_t from_file = file_pos < size ? std::min<std::uint64_t>(want, size - file_pos) : 0;
        if (from_file > 0) {
            const long long n = read_at(fd, buf.data(), from_file, file_pos);
            // A short read drops the connection rather than sending a body with a gap.
            if (n != static_cast<long long>(from_file)) return false;
        }
        // Filler cycles through eight characters starting at 'X', indexed by position within the
        // chunk.
        for (std::uint64_t i = from_file; i < want; ++i) buf[i] = static_cast<char>('X' + (i & 7));
        // file_pos equals start only on the first call (offset 0), so only the first byte of the
        // body is altered.
        if (fault == Fault::wrong_digest && file_pos == start) buf[0] = static_cast<char>(buf[0] ^ 0x5a);
        if (!sink.write(buf.data(), buf.size())) return false;
        // Counts only bytes the sink accepted.
        site->m_bytes_sent += want;
        // Applies after every chunk of every file, faulted or not.
        if (auto us = site->m_chunk_delay_us.load(); us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
        return true;
    }
};

ContentSite::ContentSite(std::filesystem::path folder) : m_folder(std::move(folder)) {}

// Wakes any reply still waiting in pause before the members go away.
ContentSite::~ContentSite() { shutdown(); }

void ContentSite::shutdown() {
    // Set under the mutex so a waiter cannot check the predicate and miss the notify. The flag
    // stays set, so every later pause returns false at once.
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
}

bool ContentSite::pause(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    // wait_for with a predicate returns the predicate's value. The result is true when the full
    // wait passed and false when stopping.
    return !m_wake.wait_for(lock, wait, [&] { return m_stopping; });
}

void ContentSite::attach(httplib::Server& server, std::string base_url) {
    m_base_url = std::move(base_url);
    server.Get("/manifest.json", [this](const httplib::Request&, httplib::Response& res) {
        // Counted before any delay, so a request still waiting is already counted.
        ++m_manifest_requests;
        ManifestReply reply;
        {
            std::lock_guard lock(m_mutex);
            // Copied under the lock so the handler works on one consistent reply while
            // set_manifest may replace it.
            reply = m_manifest;
        }
        // On shutdown the handler returns with the response left untouched.
        if (reply.head_delay.count() > 0 && !pause(reply.head_delay)) return;
        // Built per request, so it reflects files changed since the last request; only changed
        // files are rehashed.
        std::string body = reply.body ? *reply.body : manifest_for_folder();
        res.status = reply.status;
        if (reply.body_stall.count() == 0) {
            // Only a 204 with an empty body goes out without content. An empty body with 200 still
            // gets the JSON content type.
            if (!body.empty() || reply.status != 204) res.set_content(body, "application/json");
            return;
        }
        // Shared so the provider, which outlives this handler, keeps the text alive.
        auto text = std::make_shared<std::string>(std::move(body));
        res.set_chunked_content_provider(
            "application/json", [this, text, stall = reply.body_stall](std::size_t offset, httplib::DataSink& sink) {
                const std::size_t half = text->size() / 2;
                // An 11-byte body goes out as 5 bytes on the first call, then the stall, then 6
                // bytes on the call at offset 5.
                if (offset == 0) return sink.write(text->data(), half);
                if (offset == half && !pause(stall)) return false;
                sink.write(text->data() + offset, text->size() - offset);
                sink.done();
                return true;
            });
    });

    server.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        ++m_file_requests;
        const std::string path = req.matches[1];
        const std::string range = req.get_header_value("Range");
        {
            std::lock_guard lock(m_mutex);
            // Recorded even when empty, because get_header_value gives "" for a missing header.
            // last_range therefore returns "" for a request without Range and nothing only for
            // paths never requested.
            m_ranges[path] = range;
        }
        const Fault fault = fault_for(path);
        // Answered before the file is opened, so these faults apply even to paths that do not
        // exist.
        if (fault == Fault::not_found || fault == Fault::server_error) {
            res.status = fault == Fault::not_found ? 404 : 500;
            res.set_content(fault == Fault::not_found ? "not found" : "failure", "text/plain");
            return;
        }
        if (fault == Fault::slow_head && !pause(std::chrono::milliseconds(m_slow_head_ms.load()))) return;

        const auto file = m_folder / utf8_path(path);
        // Wrapping the path in slashes catches ".." as a whole segment at the start, middle or
        // end. "../x" becomes "/../x/" and is refused, while "a..b/c" passes.
        const bool inside = ("/" + path + "/").find("/../") == std::string::npos;
        // Only a regular file is served.
        int fd = inside ? open_for_reading(file) : -1;
        std::uint64_t size = 0;
        if (fd >= 0 && !regular_size(fd, size)) {
            close_file(fd);
            fd = -1;
        }
        if (fd < 0) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        // Counting starts here and ends through stop_counting or the destructor.
        auto reply = std::make_shared<FileReply>(this, fd, path);
        reply->size = size;
        reply->fault = fault;
        res.status = 200;
        if (auto from = range_start(range); from && fault != Fault::ignore_range) {
            if (*from >= reply->size) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(reply->size));
                return;
            }
            reply->start = *from;
            // Moves the start back by up to 100 bytes, clamped at 0, and the header reports the
            // moved start: "bytes=250-" serves from 150.
            if (fault == Fault::shifted_range) reply->start -= std::min<std::uint64_t>(*from, 100);
            // End is start plus the rounded-up half of the rest. Size 1000 with start 150 gives
            // end 575 and "bytes 150-574/1000".
            if (fault == Fault::partial_range) reply->end = reply->start + (reply->size - reply->start + 1) / 2;
            const std::uint64_t last = (reply->end ? reply->end : reply->size) - 1;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(reply->start) + "-" + std::to_string(last) + "/" +
                                                std::to_string(reply->size));
        }
        // Chunked encoding announces no length, so short and long bodies reach the client with
        // nothing declared to contradict them.
        res.set_chunked_content_provider("application/octet-stream",
                                         [reply](std::size_t offset, httplib::DataSink& sink) {
                                             return reply->send(offset, sink);
                                         });
    });
}

Fault ContentSite::fault_for(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    auto it = m_faults.find(path);
    // Paths with no fault set get Fault::none.
    return it == m_faults.end() ? Fault::none : it->second;
}

std::vector<FileEntry> ContentSite::scan() const {
    std::vector<FileEntry> files;
    std::error_code ec;
    // Any iteration error ends the walk, and the files found so far are still returned, sorted.
    for (auto it = std::filesystem::recursive_directory_iterator(m_folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        // Below the folder by construction: no look-ups of links on the way.
        const auto rel = it->path().lexically_relative(m_folder).generic_string();
        std::uint64_t size = 0;
        long long changed = 0;
        // A file that vanished or changed type after being listed is skipped.
        if (!regular_file_state(it->path(), size, changed)) continue;
        std::unique_lock lock(m_mutex);
        // The first look creates an entry with an empty digest, which forces hashing.
        auto& known = m_digests[rel];
        if (known.size != size || known.changed != changed || known.digest.empty()) {
            lock.unlock();  // hashing a large file must not hold up the other routes
            const std::string digest = file_digest(it->path());
            // The reference into the std::map stays valid across the unlock, because map nodes do
            // not move and nothing here erases from m_digests.
            lock.lock();
            known = {size, changed, digest};
        }
        files.push_back({rel, size, known.digest});
    }
    // Byte order of the paths, so "Data/..." sorts before "bin/...", because upper case comes
    // first.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return files;
}

std::string ContentSite::manifest_for_folder(const std::string& version) const {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& f : scan()) files.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
    // nlohmann::json keeps object keys sorted, so each entry reads path, sha256, size.
    return nlohmann::json{{"version", version}, {"base_url", m_base_url}, {"files", files}}.dump();
}

void ContentSite::set_manifest(ManifestReply reply) {
    std::lock_guard lock(m_mutex);
    m_manifest = std::move(reply);
}

void ContentSite::set_fault(const std::string& path, Fault fault) {
    std::lock_guard lock(m_mutex);
    // Replaces any earlier fault for the same path.
    m_faults[path] = fault;
}

void ContentSite::clear_faults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

std::optional<std::string> ContentSite::last_range(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    auto it = m_ranges.find(path);
    if (it == m_ranges.end()) return std::nullopt;
    return it->second;
}

int ContentSite::peak_transfers(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    auto it = m_per_file.find(path);
    // 0 for a path never served.
    return it == m_per_file.end() ? 0 : it->second.second;
}

void ContentSite::reset_counts() {
    // The peak resets to the transfers still running, not to zero, so replies in flight stay
    // counted.
    m_peak = m_active.load();
    m_file_requests = 0;
    m_manifest_requests = 0;
    m_bytes_sent = 0;
    std::lock_guard lock(m_mutex);
    m_ranges.clear();
    // Entries are kept because live replies still decrement their running counts. Each peak
    // restarts at the current running count.
    for (auto& [path, counts] : m_per_file) counts.second = counts.first;
}

}  // namespace dm::dev
