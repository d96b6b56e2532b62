#include "download/download_entry.h"

#include <optional>
#include <thread>

#include "download/part_claims.h"
#include "download/entry_folders.h"
#include "manifest/entry_path.h"
#include "manifest/sha256_file.h"
#include "platform/files.h"
#include "support/scope_guard.h"
#include "support/url.h"

namespace dm {
namespace {

using namespace std::chrono_literals;
using Kind = DownloadError::Kind;

Err<DownloadError> failure(Kind kind, std::string message) { return Err{DownloadError{kind, std::move(message)}}; }
Err<DownloadError> io_failure(const FileError& error, const Entry& e) { return Err{map_io_error(error, e.path)}; }

// Ends a download that the stop flag cut short; `install` has answered already.
Err<DownloadError> stopped(const Entry& e) { return failure(Kind::io, e.path + ": stopped"); }

std::string short_message(const Entry& e, std::uint64_t found) {
    return e.path + ": eksik indi (" + std::to_string(found) + "/" + std::to_string(e.size) + ")";
}

// An entry's folder below the game folder and its two names in that folder.
struct EntryNames {
    std::string folder;  // "/"-separated, relative; empty for the game folder itself
    std::string destination;
    std::string part;
};

EntryNames names_of(std::string_view path) {
    std::string local(path);
    for (char& c : local)
        if (c == '\\') c = '/';
    const std::size_t slash = local.rfind('/');
    EntryNames names;
    if (slash != std::string::npos) names.folder = local.substr(0, slash);
    names.destination = local.substr(slash == std::string::npos ? 0 : slash + 1);
    names.part = names.destination + ".part";
    return names;
}

// "bytes FIRST-LAST/COMPLETE" that continues a file of `size` bytes exactly from `offset`.
bool continues_exactly(const std::optional<std::string>& content_range, std::uint64_t offset, std::uint64_t size) {
    if (!content_range) return false;
    std::string_view v = *content_range;
    if (!v.starts_with("bytes ")) return false;
    v.remove_prefix(6);
    auto number = [&v](std::uint64_t& out) {
        if (v.empty() || v[0] < '0' || v[0] > '9') return false;
        out = 0;
        while (!v.empty() && v[0] >= '0' && v[0] <= '9') {
            if (__builtin_mul_overflow(out, 10, &out) || __builtin_add_overflow(out, v[0] - '0', &out)) return false;
            v.remove_prefix(1);
        }
        return true;
    };
    std::uint64_t first = 0, last = 0, complete = 0;
    if (!number(first) || !v.starts_with('-')) return false;
    v.remove_prefix(1);
    if (!number(last) || !v.starts_with('/')) return false;
    v.remove_prefix(1);
    const bool complete_ok = v == "*" || (number(complete) && v.empty() && complete == size);
    return complete_ok && first == offset && last + 1 == size;
}

// The partial file, held open and locked from the resume check to the move, so that no other
// download, of this process or another, writes it meanwhile; and never reached through a link.
class PartFile {
public:
    // Opens the partial file without following a link and without blocking, whatever stands
    // there: anything but a regular file with one link is deleted and the file started afresh.
    // Waits for the lock like the in-process claim; none when the stop flag rises first.
    static Result<PartFile, DownloadError> take(std::shared_ptr<const Folder> folder, const std::string& name,
                                                const Entry& e, const std::atomic<bool>& stop) {
        for (int round = 0; round < 64; ++round) {
            if (stop) return stopped(e);
            // Usually there is none yet: one call makes it.
            bool fresh = true;
            auto file = folder->open_file(name, OpenMode::create_new);
            if (!file && file.error() == std::errc::file_exists) {
                fresh = false;
                file = folder->open_file(name, OpenMode::read_write);
                if (!file && file.error() == std::errc::no_such_file_or_directory) continue;
            }
            const bool not_a_file = !file && (file.error() == std::errc::too_many_symbolic_link_levels ||
                                              file.error() == std::errc::is_a_directory ||
                                              file.error() == std::errc::no_such_device_or_address);
            if (!file && !not_a_file) return io_failure(file.error(), e);
            auto info = file ? file->info() : Err{file.error()};
            if (file && !info) return io_failure(info.error(), e);
            if (not_a_file || info->kind != FileKind::regular || info->links != 1) {
                if (auto removed = folder->remove(name); !removed && removed.error() != std::errc::no_such_file_or_directory)
                    return io_failure(removed.error(), e);
                continue;
            }
            for (;;) {
                auto locked = file->try_lock();
                if (!locked) return io_failure(locked.error(), e);
                if (*locked) break;
                if (stop) return stopped(e);
                std::this_thread::sleep_for(50ms);
            }
            // Another holder may have moved or deleted it before letting go: then start over.
            auto now = folder->info(name);
            if (!now || !now->same_file(*info) || now->links != 1) continue;
            return PartFile(std::move(folder), name, std::move(*file), now->length, now->device, fresh);
        }
        return failure(Kind::io, e.path + ": the partial file keeps changing");
    }

    PartFile(PartFile&& other) noexcept
        : m_folder(std::move(other.m_folder)), m_name(std::move(other.m_name)), m_file(std::move(other.m_file)),
          m_length(other.m_length), m_device(other.m_device), m_fresh(other.m_fresh), m_written(other.m_written),
          m_gone(std::exchange(other.m_gone, true)) {}
    PartFile& operator=(PartFile&&) = delete;
    // A partial file that this download created and never wrote is not left behind.
    ~PartFile() {
        if (!m_gone && m_fresh && !m_written) (void)m_folder->remove(m_name);
    }

    File& file() { return m_file; }
    std::uint64_t length_at_start() const { return m_length; }
    std::uint64_t device() const { return m_device; }
    void mark_written() { m_written = true; }
    // Starts it again from nothing, as a deleted one would.
    void clear() {
        (void)m_file.resize_to(0);
        m_length = 0;
        m_fresh = true;
    }
    void remove() {
        if (!m_gone) (void)m_folder->remove(m_name);
        m_gone = true;
    }
    // Gives up the open, locked file to whoever moves it later.
    File release() {
        m_gone = true;
        return std::move(m_file);
    }
    Status<FileError> move_to(const std::string& destination) {
        auto moved = durable_move(m_file, *m_folder, m_name, destination);
        if (moved) m_gone = true;
        return moved;
    }

private:
    PartFile(std::shared_ptr<const Folder> folder, std::string name, File file, std::uint64_t length,
             std::uint64_t device, bool fresh)
        : m_folder(std::move(folder)), m_name(std::move(name)), m_file(std::move(file)), m_length(length),
          m_device(device), m_fresh(fresh) {}

    std::shared_ptr<const Folder> m_folder;
    std::string m_name;
    File m_file;
    std::uint64_t m_length = 0;
    std::uint64_t m_device = 0;
    bool m_fresh = false;
    bool m_written = false;
    bool m_gone = false;
};

// Receives the body into the partial file: prepares it as the status says, writes each chunk,
// hashes it, counts it and reports progress. Stops the transfer on the first fault, which it
// keeps. The digest covers the file from its first byte: a continued file's earlier bytes are
// read back from it first.
class PartWriter final : public StreamSink {
public:
    PartWriter(const Entry& entry, PartFile& part, std::uint64_t offset, DownloadShared& shared)
        : m_entry(entry), m_part(part), m_offset(offset), m_shared(shared) {}

    bool head(const ResponseHead& head) override {
        if (head.status == 206 && m_offset > 0) {
            // Bytes that do not continue the file exactly would never let it pass its size:
            // the next install starts it afresh.
            if (!continues_exactly(head.content_range, m_offset, m_entry.size)) {
                m_part.remove();
                return stop({Kind::network, m_entry.path + ": Content-Range " + head.content_range.value_or("(none)") +
                                                " does not continue the file at " + std::to_string(m_offset)});
            }
            if (auto at_end = m_part.file().seek_to_end(); !at_end) return stop(map_io_error(at_end.error(), m_entry.path));
            if (!m_hash.add_from(m_part.file(), m_offset)) m_hash_failed = true;
            m_part.mark_written();
            m_shared.downloaded += m_offset;
            return true;
        }
        if (head.status >= 200 && head.status <= 299) {
            // The server starts from the first byte: what an older partial file held is dropped.
            m_offset = 0;
            if (m_part.length_at_start() > 0)
                if (auto emptied = m_part.file().resize_to(0); !emptied)
                    return stop(map_io_error(emptied.error(), m_entry.path));
            m_part.mark_written();
            return true;
        }
        return stop({Kind::network, m_entry.path + " -> HTTP " + std::to_string(head.status)});
    }

    bool chunk(std::span<const char> bytes) override {
        if (m_shared.stop) return false;
        // A body longer than the entry would fill the disk before the size check: stop where the
        // file would pass its size.
        const std::uint64_t would_be = m_offset + m_written + bytes.size();
        if (would_be > m_entry.size) return stop({Kind::network, short_message(m_entry, would_be)});
        if (auto w = m_part.file().write_all(bytes); !w) return stop(map_io_error(w.error(), m_entry.path));
        m_hash.add(bytes);
        m_written += bytes.size();
        const std::uint64_t now = m_shared.downloaded += bytes.size();
        m_shared.progress(m_entry.path, now, m_shared.total);
        return true;
    }

    bool cancelled() override { return m_shared.stop; }

    const std::optional<DownloadError>& fault() const { return m_fault; }
    // The digest of the file as written, none when its earlier bytes could not be read.
    std::optional<std::string> digest() { return m_hash_failed ? std::nullopt : m_hash.finish(); }

private:
    bool stop(DownloadError e) {
        m_fault = std::move(e);
        return false;
    }

    const Entry& m_entry;
    PartFile& m_part;
    std::uint64_t m_offset;
    std::uint64_t m_written = 0;
    DownloadShared& m_shared;
    std::optional<DownloadError> m_fault;
    Sha256 m_hash;
    bool m_hash_failed = false;
};

// Steps 7 to 10: the address, the request and the body into the partial file.
// `digest` is the written file's.
Status<DownloadError> fetch_into_part(const std::string& base_address, const Entry& e, PartFile& part,
                                      std::uint64_t offset, DownloadShared& shared, std::optional<std::string>& digest) {
    auto base = parse_url(base_address);
    if (!base) return failure(Kind::network, base.error());
    auto url = parse_url(e.path, &*base);
    if (!url) return failure(Kind::network, url.error());

    std::counting_semaphore<>* const permits = shared.transfer_permits;
    if (permits)
        while (!permits->try_acquire_for(50ms))
            if (shared.stop) return stopped(e);
    ScopeGuard release = [permits] {
        if (permits) permits->release();
    };
    PartWriter writer(e, part, offset, shared);
    auto got = shared.client->get(url->href(), offset, writer);
    if (writer.fault()) return Err{*writer.fault()};
    digest = writer.digest();
    if (!got) {
        switch (got.error().kind) {
        case StreamError::no_response: return failure(Kind::network, got.error().text);
        case StreamError::body: return failure(Kind::network, e.path + ": " + got.error().text);
        case StreamError::stopped: return stopped(e);
        }
    }
    return Ok{};
}

}  // namespace

Status<DownloadError> download_entry(const std::filesystem::path& game_folder, const std::string& base_address,
                                     const Entry& e, DownloadShared& shared, MoveQueue* moves, EntryFolders* folders) {
    if (!is_safe_entry_path(e.path)) return failure(Kind::io, "güvenli olmayan yol: " + e.path);
    // A name the file system would cut short would be another file's name.
    if (!can_hold_name(e.path)) return io_failure(std::make_error_code(std::errc::invalid_argument), e);
    const auto names = names_of(e.path);
    auto claim = PartClaims::process().take(part_file(entry_file(game_folder, e.path)), shared.stop);
    if (!claim) return stopped(e);

    std::optional<EntryFolders> own_folders;
    if (!folders) folders = &own_folders.emplace(game_folder);
    auto folder = folders->get(names.folder);
    if (!folder) return io_failure(folder.error(), e);

    auto part = PartFile::take(*folder, names.part, e, shared.stop);
    if (!part) return Err{part.error()};
    if (part->length_at_start() > e.size) part->clear();
    const std::uint64_t offset = part->length_at_start();

    std::optional<std::string> digest;
    bool fetched_now = false;
    if (offset >= e.size) {
        if (e.size == 0) {
            if (auto emptied = part->file().resize_to(0); !emptied) return io_failure(emptied.error(), e);
            part->mark_written();
        }
        const std::uint64_t now = shared.downloaded += offset;
        shared.progress(e.path, now, shared.total);
    } else if (auto fetched = fetch_into_part(base_address, e, *part, offset, shared, digest); !fetched) {
        return fetched;
    } else {
        fetched_now = true;
    }

    const auto length = part->file().length();
    const std::uint64_t found = length ? *length : 0;
    if (found != e.size) return failure(Kind::network, short_message(e, found));

    if (shared.stop) return stopped(e);
    if (!fetched_now) digest = sha256_of(part->file());
    if (!digest || !digest_matches(*digest, e.sha256)) {
        part->remove();
        return failure(Kind::hash_mismatch, e.path);
    }

    if (shared.stop) return stopped(e);
    if (moves) {
        const std::uint64_t device = part->device();
        File file = part->release();
        if (!moves->add({std::move(file), std::move(*folder), names.part, names.destination, e.path, e.size, device,
                         std::move(*claim)}))
            return stopped(e);
        return Ok{};
    }
    if (auto moved = part->move_to(names.destination); !moved) return io_failure(moved.error(), e);
    return Ok{};
}

}  // namespace dm
