// session.json on any bytes: what is read is valid UTF-8 and reads back the same once written as
// the launcher writes it; and the sealed token opener, given any bytes, opens only what was
// sealed with its key and gives back exactly that.
#include "auth/session_file.h"
#include "invariant.h"
#include "platform/data_protection.h"
#include "support/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz_text(data, size);
    if (auto saved = dm::parse_session_text(text)) {
        FUZZ_CHECK(dm::is_valid_utf8(saved->id) && dm::is_valid_utf8(saved->remember));
        auto again = dm::parse_session_text(dm::session_text(*saved));
        FUZZ_CHECK(again && *again == *saved);
    }

    dm::DataKey key{};
    key[0] = 1;
    FUZZ_CHECK(!dm::open_sealed(key, "machine", text) || size >= 41);
    const std::string sealed = dm::seal_bytes(key, "machine", text);
    auto opened = dm::open_sealed(key, "machine", sealed);
    FUZZ_CHECK(opened && *opened == text);
    FUZZ_CHECK(!dm::open_sealed(key, "other machine", sealed));
    return 0;
}
