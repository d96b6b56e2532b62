#include "config/page_files.h"

#include <brotli/decode.h>

#include <algorithm>

namespace dm {

const PageFile* PageFiles::find(std::string_view path) const {
    auto it = std::lower_bound(files.begin(), files.end(), path,
                               [](const PageFile& f, std::string_view p) { return f.path < p; });
    return it != files.end() && it->path == path ? &*it : nullptr;
}

std::span<const std::string_view> PageFiles::hashes_for(std::string_view page) const {
    for (const auto& p : page_hashes)
        if (p.page == page) return p.hashes;
    return {};
}

Result<std::string> decompress(const PageFile& file) {
    std::string plain(file.plain_size, '\0');
    size_t size = plain.size();
    // The buffer is exactly the recorded size: a longer stream does not fit, a shorter one
    // shows in `size`.
    auto rc = BrotliDecoderDecompress(file.stored.size(), file.stored.data(), &size,
                                      reinterpret_cast<uint8_t*>(plain.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != file.plain_size)
        return fail("broken page file " + std::string(file.path));
    return plain;
}

}  // namespace dm
