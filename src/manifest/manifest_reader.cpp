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

}  // namespace

// Every entry opens with "{" or "[", so their count bounds the entries from above. Room for them
// at once spares the list its copies while it grows, and the pages those copies would touch;
// room that stays unused is never touched. Bounded, so that a text of brackets costs no more
// than growing would.
std::size_t entries_at_most(std::string_view text) {
    constexpr std::size_t most_reserved = 1 << 20;
    const auto opening = static_cast<std::size_t>(std::count(text.begin(), text.end(), '{') +
                                                  std::count(text.begin(), text.end(), '['));
    return std::min(opening, most_reserved);
}

Result<Manifest> read_manifest(std::string_view text) {
    Manifest m;
    try {
        m.files.reserve(entries_at_most(text));
    } catch (const std::bad_alloc&) {
        // the list grows as it is read instead
    }
    auto record = manifest_record(m);
    if (auto read = strict::read(text, record); !read) return fail(read.error());
    return m;
}

}  // namespace dm
