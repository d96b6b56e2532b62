#include "support/strict_json.h"

#include <cassert>
#include <exception>
#include <optional>

namespace dm::strict {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

std::string backquoted(std::string_view key) { return "`" + std::string(key) + "`"; }

// Feeds nlohmann's SAX events to the reader tree. Each open object or array is one frame; a
// skipped value is only counted, so deep skipped nesting costs no memory of ours.
class Driver final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit Driver(Value& root) : m_root(root) {}

    const std::string& error() const { return m_error; }

    bool null() override { return scalar(Scalar{}); }
    bool boolean(bool v) override {
        Scalar s;
        s.kind = Scalar::Kind::boolean;
        s.flag = v;
        return scalar(std::move(s));
    }
    bool number_integer(number_integer_t v) override {
        Scalar s;
        s.kind = Scalar::Kind::negative_integer;
        s.negative_integer = v;
        return scalar(std::move(s));
    }
    bool number_unsigned(number_unsigned_t v) override {
        Scalar s;
        s.kind = Scalar::Kind::unsigned_integer;
        s.unsigned_integer = v;
        return scalar(std::move(s));
    }
    bool number_float(number_float_t v, const string_t&) override {
        Scalar s;
        s.kind = Scalar::Kind::real;
        s.real = v;
        return scalar(std::move(s));
    }
    // Strings and keys are copied, not moved: the parser's buffer then keeps its room for the
    // next one instead of growing again from nothing, a few allocations less per string.
    bool string(string_t& v) override {
        if (m_skipping > 0) return true;
        Scalar s;
        s.kind = Scalar::Kind::string;
        s.text.assign(v);
        return scalar(std::move(s));
    }
    bool binary(binary_t&) override { return refuse("binary values are not JSON"); }

    bool start_object(std::size_t) override { return start(Shape::object); }
    bool start_array(std::size_t) override { return start(Shape::array); }
    bool end_object() override { return end(); }
    bool end_array() override { return end(); }

    bool key(string_t& k) override {
        if (m_skipping > 0) return true;
        Frame& top = m_frames.back();
        auto target = top.container->member(k);
        if (!target) return refuse(target.error());
        top.key.assign(k);
        top.next = *target;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        if (m_error.empty()) m_error = e.what();
        return false;
    }

private:
    struct Frame {
        Container* container = nullptr;
        Shape shape = Shape::object;
        std::string key;        // object: the member being read
        std::size_t index = 0;  // array: the number of elements begun
        Value* next = nullptr;  // object: the reader of the member after `key`; nullptr skips it
    };

    // The reader of the value that begins now, or nullptr when it is skipped.
    Result<Value*> target() {
        if (m_frames.empty()) return &m_root;
        Frame& top = m_frames.back();
        if (top.shape == Shape::object) return top.next;
        return top.container->element(top.index++);
    }

    bool scalar(Scalar s) {
        if (m_skipping > 0) return true;
        auto t = target();
        if (!t) return refuse(t.error());
        if (!*t) return true;
        if (auto taken = (*t)->scalar(s); !taken) return refuse(taken.error(), At::value);
        return true;
    }

    bool start(Shape shape) {
        if (m_skipping > 0) {
            ++m_skipping;
            return true;
        }
        auto t = target();
        if (!t) return refuse(t.error());
        if (!*t) {
            m_skipping = 1;
            return true;
        }
        auto container = (*t)->open(shape);
        if (!container) return refuse(container.error(), At::value);
        assert(*container);
        m_frames.push_back(Frame{*container, shape});
        return true;
    }

    bool end() {
        if (m_skipping > 0) {
            --m_skipping;
            return true;
        }
        auto closed = m_frames.back().container->close();
        m_frames.pop_back();
        if (!closed) return refuse(closed.error(), At::value);
        return true;
    }

    // Stops the parse with `why`, prefixed by where in the document it happened: the innermost
    // open container, or with `At::value` the member or element being read in it.
    enum class At { container, value };
    bool refuse(const std::string& why, At at = At::container) {
        std::string where;
        for (std::size_t i = 0; i < m_frames.size(); ++i) {
            const Frame& f = m_frames[i];
            if (i + 1 == m_frames.size() && at == At::container) break;
            if (f.shape == Shape::object) {
                if (!where.empty()) where += '.';
                where += f.key;
            } else {
                where += "[" + std::to_string(f.index - 1) + "]";
            }
        }
        m_error = where.empty() ? why : where + ": " + why;
        return false;
    }

    Value& m_root;
    std::vector<Frame> m_frames;
    std::size_t m_skipping = 0;  // depth inside a skipped object or array
    std::string m_error;
};

class Text final : public Value {
public:
    explicit Text(std::string& out) : m_out(out) {}
    Status<> scalar(Scalar& v) override {
        if (v.kind != Scalar::Kind::string) return Value::scalar(v);
        m_out = std::move(v.text);
        return Ok{};
    }
    std::string expected() const override { return "a string"; }

private:
    std::string& m_out;
};

class Flag final : public Value {
public:
    explicit Flag(bool& out) : m_out(out) {}
    Status<> scalar(Scalar& v) override {
        if (v.kind != Scalar::Kind::boolean) return Value::scalar(v);
        m_out = v.flag;
        return Ok{};
    }
    std::string expected() const override { return "true or false"; }

private:
    bool& m_out;
};

class Count final : public Value {
public:
    explicit Count(std::uint64_t& out) : m_out(out) {}
    Status<> scalar(Scalar& v) override {
        if (v.kind != Scalar::Kind::unsigned_integer) return Value::scalar(v);
        m_out = v.unsigned_integer;
        return Ok{};
    }
    std::string expected() const override { return "an integer of digits only, at most 18446744073709551615"; }

private:
    std::uint64_t& m_out;
};

// Builds an nlohmann::json of whatever comes; one instance per level of nesting, reused for the
// members or elements of that level in turn, at most `max_any_depth` of them.
class Any final : public Value, public Container {
public:
    explicit Any(nlohmann::json& out, std::size_t depth = 0) : m_out(&out), m_depth(depth) {}

    Status<> scalar(Scalar& v) override {
        switch (v.kind) {
        case Scalar::Kind::null: *m_out = nullptr; break;
        case Scalar::Kind::boolean: *m_out = v.flag; break;
        case Scalar::Kind::unsigned_integer: *m_out = v.unsigned_integer; break;
        case Scalar::Kind::negative_integer: *m_out = v.negative_integer; break;
        case Scalar::Kind::real: *m_out = v.real; break;
        case Scalar::Kind::string: *m_out = std::move(v.text); break;
        }
        return Ok{};
    }
    Result<Container*> open(Shape shape) override {
        if (m_depth >= max_any_depth) return fail("nested deeper than " + std::to_string(max_any_depth) + " levels");
        *m_out = shape == Shape::object ? nlohmann::json::object() : nlohmann::json::array();
        return static_cast<Container*>(this);
    }
    Result<Value*> member(const std::string& key) override { return child((*m_out)[key]); }
    Result<Value*> element(std::size_t) override {
        m_out->push_back(nullptr);
        return child(m_out->back());
    }
    std::string expected() const override { return "a JSON value"; }

private:
    Value* child(nlohmann::json& slot) {
        if (!m_child) m_child = std::make_unique<Any>(slot, m_depth + 1);
        m_child->m_out = &slot;
        return m_child.get();
    }

    nlohmann::json* m_out;
    std::size_t m_depth;  // objects and arrays around this one's value, within the `any`
    std::unique_ptr<Any> m_child;
};

std::string describe(const Scalar& v) {
    switch (v.kind) {
    case Scalar::Kind::null: return "null";
    case Scalar::Kind::boolean: return v.flag ? "true" : "false";
    case Scalar::Kind::unsigned_integer: return "an integer";
    case Scalar::Kind::negative_integer: return "a negative integer";
    case Scalar::Kind::real: return "a number that is not a plain integer";
    case Scalar::Kind::string: return "a string";
    }
    return "a value";
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code unit of the \u escape at `at` (a backslash), or -1 when no such escape starts there.
int escaped_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        if (!is_hex(text[i])) return -1;
        const char c = text[i];
        unit = unit * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return unit;
}

bool is_high(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `text` with every lone surrogate escape inside a string rewritten as \ufffd (the same six
// bytes), or nothing when it holds none. The parser refuses lone surrogates and has no setting
// to take them. Outside strings a backslash is never valid JSON, so only quotes and escapes
// need following; whatever else is wrong is left for the parser to find.
std::optional<std::string> replacing_lone_surrogates(std::string_view text) {
    std::optional<std::string> out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            continue;
        }
        if (c == '"') {
            in_string = false;
            continue;
        }
        if (c != '\\') continue;
        const int unit = escaped_unit(text, i);
        if (unit < 0) {
            ++i;  // a short escape: its second byte cannot end the string
            continue;
        }
        if (is_high(unit) && is_low(escaped_unit(text, i + 6))) {
            i += 11;  // a pair
            continue;
        }
        if (is_high(unit) || is_low(unit)) {
            if (!out) out.emplace(text);
            out->replace(i, 6, "\\ufffd");
        }
        i += 5;
    }
    return out;
}

}  // namespace

Status<> Value::scalar(Scalar& v) { return fail("expected " + expected() + ", found " + describe(v)); }

Result<Container*> Value::open(Shape shape) {
    return fail("expected " + expected() + ", found " + (shape == Shape::object ? "an object" : "an array"));
}

Result<Value*> Container::member(const std::string& key) { return fail("unexpected member " + backquoted(key)); }

Result<Value*> Container::element(std::size_t) { return fail("unexpected array element"); }

Status<> read(std::string_view text, Value& root, LoneSurrogates surrogates) {
    std::optional<std::string> replaced;
    if (surrogates == LoneSurrogates::replace) {
        replaced = replacing_lone_surrogates(text);
        if (replaced) text = *replaced;
    }
    // The parser would step over a byte-order mark silently.
    if (text.starts_with(byte_order_mark)) return fail("a byte-order mark is not allowed");
    // The parser takes a NUL byte for the end of the input; JSON allows none, not even in strings.
    if (text.find('\0') != std::string_view::npos) return fail("a NUL byte is not allowed");
    Driver driver(root);
    try {
        if (nlohmann::json::sax_parse(text.begin(), text.end(), &driver, nlohmann::json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false)) {
            return Ok{};
        }
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return fail(driver.error().empty() ? "invalid JSON" : driver.error());
}

ValuePtr text(std::string& out) { return std::make_unique<Text>(out); }
ValuePtr flag(bool& out) { return std::make_unique<Flag>(out); }
ValuePtr count(std::uint64_t& out) { return std::make_unique<Count>(out); }
ValuePtr any(nlohmann::json& out) { return std::make_unique<Any>(out); }

Record& Record::field(std::string name, ValuePtr value) & {
    m_fields.push_back(Field{std::move(name), std::move(value)});
    return *this;
}

Record& Record::optional(std::string name, ValuePtr value) & {
    assert(m_forms == Forms::object && "array form has no place for an absent field");
    m_fields.push_back(Field{std::move(name), std::move(value), /*required=*/false});
    return *this;
}

Result<Container*> Record::open(Shape shape) {
    if (shape == Shape::array && m_forms == Forms::object) return Value::open(shape);
    m_shape = shape;
    m_elements = 0;
    for (Field& f : m_fields) f.seen = false;
    return static_cast<Container*>(this);
}

Result<Value*> Record::member(const std::string& key) {
    for (Field& f : m_fields) {
        if (f.name != key) continue;
        if (f.seen && m_repeats == Repeats::refuse) return fail("repeated member " + backquoted(key));
        f.seen = true;
        return f.value.get();
    }
    return nullptr;
}

Result<Value*> Record::element(std::size_t index) {
    if (index >= m_fields.size()) return fail("more than " + std::to_string(m_fields.size()) + " elements");
    m_elements = index + 1;
    return m_fields[index].value.get();
}

Status<> Record::close() {
    if (m_shape == Shape::array) {
        if (m_elements != m_fields.size()) {
            return fail(std::to_string(m_elements) + " elements, expected " + std::to_string(m_fields.size()));
        }
        return Ok{};
    }
    for (const Field& f : m_fields) {
        if (f.required && !f.seen) return fail("missing member " + backquoted(f.name));
    }
    return Ok{};
}

std::string Record::expected() const {
    if (m_forms == Forms::object) return "an object";
    return "an object or an array of " + std::to_string(m_fields.size());
}

}  // namespace dm::strict
