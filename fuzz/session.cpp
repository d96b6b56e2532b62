// session.json on any bytes: what is read is valid UTF-8 and reads back the same once written as
// the launcher writes it; and the sealed token opener, given any bytes, opens only what was
// sealed with its key and gives back exactly that. A session file drawn from the input, written in
// any form JSON and the reader allow, reads as it was made.
#include "auth/session_file.h"
#include "generate.h"
#include "invariant.h"
#include "platform/data_protection.h"
#include "support/utf8.h"

namespace {

void well_formed(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const dm::Saved made{drawn_text(in, 24), drawn_text(in, 64)};
    auto read = dm::parse_session_text(drawn_writing(in, drawn_record(in, {{"id", made.id}, {"remember", made.remember}})));
    FUZZ_CHECK(read && *read == made);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    well_formed(data, size);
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
