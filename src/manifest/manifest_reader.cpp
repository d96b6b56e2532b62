#include "manifest/manifest_reader.h"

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

Result<Manifest> read_manifest(std::string_view text) {
    Manifest m;
    auto record = manifest_record(m);
    if (auto read = strict::read(text, record); !read) return fail(read.error());
    return m;
}

}  // namespace dm
