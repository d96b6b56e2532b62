// The strict JSON reader on any bytes. Read whole as `any`, it accepts exactly the JSON texts
// that nlohmann's own parser accepts, less a byte-order mark, NUL bytes and nesting past its
// limit, and gives the same value; read as a record of every kind of field, what it accepts is
// JSON too.
#include <nlohmann/json.hpp>

#include "invariant.h"
#include "support/strict_json.h"

namespace {

// Deepest nesting of objects and arrays in a text that is valid JSON.
std::size_t depth(std::string_view text) {
    std::size_t now = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++now);
        } else if (c == ']' || c == '}') {
            --now;
        }
    }
    return deepest;
}

void read_as_any(std::string_view text) {
    nlohmann::json value;
    auto reader = dm::strict::any(value);
    const bool ours = dm::strict::read(text, *reader).ok();
    const bool theirs = nlohmann::json::accept(text) && !text.starts_with("\xEF\xBB\xBF") &&
                        text.find('\0') == std::string_view::npos && depth(text) <= dm::strict::max_any_depth;
    FUZZ_CHECK(ours == theirs);
    if (ours) FUZZ_CHECK(value == nlohmann::json::parse(text));

    // Read with lone surrogates as U+FFFD: whatever the strict read takes, it takes the same way;
    // what it takes besides holds only valid UTF-8, which writing it again proves.
    nlohmann::json lenient;
    auto lenient_reader = dm::strict::any(lenient);
    const bool replaced = dm::strict::read(text, *lenient_reader, dm::strict::LoneSurrogates::replace).ok();
    if (ours) FUZZ_CHECK(replaced && lenient == value);
    if (replaced && !ours) FUZZ_CHECK(has_surrogate_escape(text) && nlohmann::json::accept(lenient.dump()));
}

void read_as_record(std::string_view text) {
    struct Item {
        std::string name;
        std::uint64_t count = 0;
    };
    std::string name;
    bool flag = false;
    std::uint64_t count = 0;
    std::vector<Item> items;
    nlohmann::json rest;
    auto record = dm::strict::Record()
                      .field("name", dm::strict::text(name))
                      .field("flag", dm::strict::flag(flag))
                      .field("count", dm::strict::count(count))
                      .field("items", dm::strict::list(items, [](Item& item) {
                          return dm::strict::Record().field("name", dm::strict::text(item.name)).field("count",
                              dm::strict::count(item.count));
                      }));
    auto lenient = dm::strict::Record(dm::strict::Forms::object, dm::strict::Repeats::last_wins)
                       .optional("name", dm::strict::text(name))
                       .optional("rest", dm::strict::any(rest));
    if (dm::strict::read(text, record)) FUZZ_CHECK(nlohmann::json::accept(text));
    if (dm::strict::read(text, lenient)) FUZZ_CHECK(nlohmann::json::accept(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz_text(data, size);
    read_as_any(text);
    read_as_record(text);
    return 0;
}
