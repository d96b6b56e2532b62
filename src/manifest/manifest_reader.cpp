#include "manifest/manifest_reader.h"

#include <algorithm>
#include <new>

#include "support/strict_json.h"

namespace dm {
namespace {

// Field order here is the order of the array form.
strict::Record entry_record(Entry& e) {
    return strict::Record()
        .field("path", strict::text(e.path))
        .field("size", strict::count(e.size))
        .field("sha256", strict::text(e.sha256));
}

strict::Record manifest_record(Manifest& m) {
    return strict::Record()
        .field("version", strict::text(m.version))
        .field("base_url", strict::text(m.base_url))
        .field("files", strict::list(m.files, entry_record));
}

// Every entry opens with "{" or "[", so their count bounds the entries from above. Room for them
// at once spares the list its copies while it grows, and the pages those copies would touch;
// room that stays unused is never touched. At most a million entries are reserved, however many
// brackets the text holds.
std::size_t entries_at_most(std::string_view text) {
    constexpr std::size_t most_reserved = 1 << 20;
    const auto opening = static_cast<std::size_t>(std::count(text.begin(), text.end(), '{') +
                                                  std::count(text.begin(), text.end(), '['));
    return std::min(opening, most_reserved);
}

}  // namespace

Result<Manifest> read_manifest(std::string_view text) {
    Manifest m;
    try {
        m.files.reserve(entries_at_most(text));
    } catch (const std::bad_alloc&) {
        // the list grows as it is read instead
    }
    auto record = manifest_record(m);
    if (auto read = strict::read(text, record); !read) return fail(read.error());
    // Brackets inside strings reserved more than came: not kept for the life of the manifest.
    if (m.files.capacity() > 2 * m.files.size() + 1024) m.files.shrink_to_fit();
    return m;
}

}  // namespace dm
