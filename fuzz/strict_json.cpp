// The strict JSON reader on any bytes, judged against nlohmann-json's parser, which it runs on.
// They legitimately differ where the strict reader is stricter: a byte-order mark (which
// nlohmann skips) and NUL bytes are refused, and `any` refuses nesting past its limit; a repeated
// key counts with its last value in `any` as in nlohmann, but a repeated field of a record is
// refused, which nlohmann's tree cannot show, so records are judged on a tree of our own that
// keeps every member. Read whole as `any`, it accepts exactly what nlohmann accepts, less those,
// and gives the same value. Read as a record of every kind of field (and as a lenient one), it
// accepts exactly the JSON whose shape the record describes.
#include <nlohmann/json.hpp>

#include <algorithm>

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

// A JSON value with every member of its objects, repeated keys included, and numbers of the
// three kinds nlohmann tells apart: plain digits up to 2^64 - 1, other integers, and the rest.
struct Node {
    enum class Kind { null, boolean, count, integer, real, string, object, array } kind = Kind::null;
    std::vector<std::string> keys;  // objects: the key of each element
    std::vector<Node> elements;     // objects' member values, arrays' elements
    std::size_t depth = 0;                              // objects and arrays nested, itself included
};

// Builds the tree from nlohmann's SAX events, without recursion.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    Node root;
    bool null() override { return add(Node::Kind::null); }
    bool boolean(bool) override { return add(Node::Kind::boolean); }
    bool number_integer(number_integer_t) override { return add(Node::Kind::integer); }
    bool number_unsigned(number_unsigned_t) override { return add(Node::Kind::count); }
    bool number_float(number_float_t, const string_t&) override { return add(Node::Kind::real); }
    bool string(string_t&) override { return add(Node::Kind::string); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Node::Kind::object); }
    bool key(string_t& k) override {
        m_key = k;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Node::Kind::array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    Node* place() {
        if (m_open.empty()) return &root;
        Node& parent = *m_open.back();
        if (parent.kind == Node::Kind::object) parent.keys.push_back(m_key);
        return &parent.elements.emplace_back();
    }
    bool add(Node::Kind kind) {
        place()->kind = kind;
        return true;
    }
    bool open(Node::Kind kind) {
        Node* n = place();
        n->kind = kind;
        m_open.push_back(n);
        return true;
    }
    bool close() {
        Node* n = m_open.back();
        m_open.pop_back();
        std::size_t inner = 0;
        for (const auto& v : n->elements) inner = std::max(inner, v.depth);
        n->depth = inner + 1;
        return true;
    }
    std::vector<Node*> m_open;  // the containers being filled; each lives in its parent, whose list no longer grows
    std::string m_key;
};

using Check = bool (*)(const Node&);
struct Field {
    const char* name;
    Check check;
};

bool is_text(const Node& n) { return n.kind == Node::Kind::string; }
bool is_flag(const Node& n) { return n.kind == Node::Kind::boolean; }
bool is_count(const Node& n) { return n.kind == Node::Kind::count; }
bool is_any(const Node& n) { return n.depth <= dm::strict::max_any_depth; }

// A record of `fields`: all of them once each in an object (other members skipped), or, where
// arrays are allowed, an array of exactly them in order. Under `last_wins` a field may repeat and
// every one of its values is read; an absent `optional` field is fine.
bool is_record(const Node& n, const std::vector<Field>& fields, bool arrays = true, bool last_wins = false,
               bool optional = false) {
    if (n.kind == Node::Kind::array) {
        if (!arrays || n.elements.size() != fields.size()) return false;
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!fields[i].check(n.elements[i])) return false;
        return true;
    }
    if (n.kind != Node::Kind::object) return false;
    for (const auto& f : fields) {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < n.keys.size(); ++i) {
            if (n.keys[i] != f.name) continue;
            if (!f.check(n.elements[i])) return false;
            ++seen;
        }
        if ((seen == 0 && !optional) || (seen > 1 && !last_wins)) return false;
    }
    return true;
}

bool is_item(const Node& n) { return is_record(n, {{"name", is_text}, {"count", is_count}}); }
bool is_items(const Node& n) {
    return n.kind == Node::Kind::array && std::all_of(n.elements.begin(), n.elements.end(), is_item);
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
    const bool ours = dm::strict::read(text, record).ok();
    const bool ours_lenient = dm::strict::read(text, lenient).ok();

    TreeBuilder tree;
    const bool json = !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos &&
                      nlohmann::json::sax_parse(text, &tree);
    FUZZ_CHECK(ours == (json && is_record(tree.root, {{"name", is_text}, {"flag", is_flag}, {"count", is_count},
                                                      {"items", is_items}})));
    FUZZ_CHECK(ours_lenient ==
               (json && is_record(tree.root, {{"name", is_text}, {"rest", is_any}}, false, true, true)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz_text(data, size);
    read_as_any(text);
    read_as_record(text);
    return 0;
}
