// Strict reading of the small JSON documents the launcher takes in (its own files, the content
// manifest, the service's replies) straight into C++ records, on nlohmann-json's SAX parser.
//
// A reader is a tree of `Value`s that mirrors the expected document. Declare the record once,
// pointing each field at its target, then read:
//
//   strict::Record entry_record(Entry& e) {
//       return strict::Record()
//           .field("path", strict::text(e.path))
//           .field("size", strict::count(e.size))
//           .field("sha256", strict::text(e.sha256));
//   }
//   strict::Record manifest_record(Manifest& m) {
//       return strict::Record()
//           .field("version", strict::text(m.version))
//           .field("base_url", strict::text(m.base_url))
//           .field("files", strict::list(m.files, entry_record));
//   }
//
//   Manifest m;
//   auto record = manifest_record(m);
//   if (Status<> read = strict::read(body, record); !read) return fail(read.error());
//
// A reply judged leniently: object form only, the last of a repeated key counts, and members
// kept as whatever JSON they hold for the caller to look at (absent ones stay as initialised):
//
//   nlohmann::json ok, otp;
//   auto reply = strict::Record(strict::Forms::object, strict::Repeats::last_wins)
//                    .optional("ok", strict::any(ok))
//                    .optional("otp", strict::any(otp));
//   bool granted = strict::read(body, reply) && ok == true && otp.is_string();
//
// What every read enforces, whatever the reader:
// - The text is exactly one JSON value (RFC 8259) with nothing around it but JSON white space
//   (space, tab, line feed, carriage return). An empty text, a byte-order mark, a second value,
//   a trailing comma or comments are refused.
// - The text is valid UTF-8, inside strings too. A string with a lone surrogate escape (\ud800
//   without its low half, or a low half alone) is refused by default; with
//   `LoneSurrogates::replace` each such escape reads as U+FFFD instead, for text from elsewhere
//   that RFC 8259's grammar allows (a service's replies). Values that are skipped are still
//   parsed and checked in full.
// - Types are strict: null, a number or a string in place of a flag is refused, and so on.
//
// What a `Record` adds:
// - Object form: keys compared exactly, in any order; a key that names no field is skipped with
//   its value, whatever that is. Every field must appear unless declared `optional`. A field
//   given twice is refused (`Repeats::refuse`, the default) or counts with its last value
//   (`Repeats::last_wins`, as for replies read leniently).
// - Array form (with `Forms::object_or_array`, the default): exactly as many elements as there
//   are fields, in the order they were declared. `Forms::object` refuses arrays.
//
// The ready-made values: `text` (a JSON string, escapes decoded), `flag` (true or false),
// `count` (an unsigned 64-bit integer written as plain digits: no sign, fraction or exponent, so
// 12.0, 1e3, -1 and -0 are refused, as is anything above 18446744073709551615), `list` (an array
// whose every element is read by one reader and then appended to a vector), `any` (any value,
// kept as an nlohmann::json; repeated keys inside it keep their last value; nested at most
// `max_any_depth` objects and arrays deep, deeper is refused) and `Record`.
//
// A reader of another shape derives from `Value` (and `Container` for objects and arrays); the
// defaults refuse everything, so an override opts in to exactly what it accepts. Targets may be
// left partly filled by a failed read; callers drop them then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace dm::strict {

// One scalar as the parser met it. `text` may be moved from.
struct Scalar {
    enum class Kind { null, boolean, unsigned_integer, negative_integer, real, string };
    Kind kind = Kind::null;
    bool flag = false;
    std::uint64_t unsigned_integer = 0;  // digits only: 0 to 18446744073709551615
    std::int64_t negative_integer = 0;   // written with a minus sign, -0 included
    double real = 0;                     // a fraction, an exponent, or out of integer range
    std::string text;
};

enum class Shape { object, array };

class Container;

// Reads one JSON value. The parser hands it either one scalar, or the opening of an object or
// array, whose contents then go to the `Container` it answers. The defaults refuse, with
// `expected()` saying what the value wanted.
class Value {
public:
    virtual ~Value() = default;
    virtual Status<> scalar(Scalar& v);
    // The container stays owned by the value and must live until its closing bracket.
    virtual Result<Container*> open(Shape shape);
    virtual std::string expected() const = 0;
};
using ValuePtr = std::unique_ptr<Value>;

// The contents of one object or array, opened by a `Value`.
class Container {
public:
    virtual ~Container() = default;
    // Where the member under `key` goes; nullptr skips the member's value.
    virtual Result<Value*> member(const std::string& key);
    // Where the array element at `index` (0, 1, ...) goes; nullptr skips it.
    virtual Result<Value*> element(std::size_t index);
    // The closing bracket: the last chance to refuse (a missing field, too few elements).
    virtual Status<> close() { return Ok{}; }
};

enum class LoneSurrogates { refuse, replace };

// Reads `text` into `root` by the rules above. The failure text says where and why; callers
// that answer a code of their own discard it.
Status<> read(std::string_view text, Value& root, LoneSurrogates surrogates = LoneSurrogates::refuse);

// A string; escapes decoded.
ValuePtr text(std::string& out);
// true or false.
ValuePtr flag(bool& out);
// A plain non-negative integer up to 2^64 - 1.
ValuePtr count(std::uint64_t& out);
// Any JSON value, as parsed. The limit keeps the reader, and whoever copies, compares or
// writes the value (nlohmann-json does that recursively), within a small stack.
inline constexpr std::size_t max_any_depth = 512;
ValuePtr any(nlohmann::json& out);

enum class Forms { object_or_array, object };
enum class Repeats { refuse, last_wins };

// A record: an object with named fields, or an array with the fields in order (see above).
// Reading it again (a repeated key under `last_wins`, say) starts it afresh.
class Record : public Value, public Container {
public:
    explicit Record(Forms forms = Forms::object_or_array, Repeats repeats = Repeats::refuse)
        : m_forms(forms), m_repeats(repeats) {}

    // A field that must be present. Array form takes the fields in the order of these calls.
    Record& field(std::string name, ValuePtr value) &;
    Record&& field(std::string name, ValuePtr value) && { return std::move(field(std::move(name), std::move(value))); }
    // A field that may be absent (object form only); an absent field leaves its target as it was.
    Record& optional(std::string name, ValuePtr value) &;
    Record&& optional(std::string name, ValuePtr value) && {
        return std::move(optional(std::move(name), std::move(value)));
    }

    Result<Container*> open(Shape shape) override;
    Result<Value*> member(const std::string& key) override;
    Result<Value*> element(std::size_t index) override;
    Status<> close() override;
    std::string expected() const override;

private:
    struct Field {
        std::string name;
        ValuePtr value;
        bool required = true;
        bool seen = false;
    };

    Forms m_forms;
    Repeats m_repeats;
    std::vector<Field> m_fields;
    Shape m_shape = Shape::object;
    std::size_t m_elements = 0;
};

inline ValuePtr to_value(ValuePtr v) { return v; }
inline ValuePtr to_value(Record&& r) { return std::make_unique<Record>(std::move(r)); }

namespace detail {

// An array whose elements are all read by one reader, made once for a scratch element: each
// element read moves to the vector's end when the next one begins or the array closes. One
// reader for a manifest's many entries, instead of a reader of several parts for each.
template <typename T>
class List final : public Value, public Container {
public:
    template <typename Make>
    List(std::vector<T>& out, Make& make) : m_out(out), m_reader(to_value(make(m_scratch))) {}

    Result<Container*> open(Shape shape) override {
        if (shape != Shape::array) return Value::open(shape);
        m_out.clear();
        m_begun = false;
        return static_cast<Container*>(this);
    }
    Result<Value*> element(std::size_t) override {
        keep_scratch();
        m_begun = true;
        return m_reader.get();
    }
    Status<> close() override {
        keep_scratch();
        return Ok{};
    }
    std::string expected() const override { return "an array"; }

private:
    void keep_scratch() {
        if (m_begun) m_out.push_back(std::exchange(m_scratch, T{}));
        m_begun = false;
    }

    std::vector<T>& m_out;
    T m_scratch{};     // the element being read; the reader's targets point into it
    ValuePtr m_reader;  // after m_scratch, which it is made for
    bool m_begun = false;  // an element was begun and not yet kept
};

}  // namespace detail

// An array read into `out`, each element by the reader that `make(element)` returns (a `Record`
// or any `ValuePtr`), made once. `out` is cleared when the array opens and holds every element
// once it closes.
template <typename T, typename Make>
ValuePtr list(std::vector<T>& out, Make make) {
    static_assert(std::is_default_constructible_v<T> && std::is_move_assignable_v<T>);
    return std::make_unique<detail::List<T>>(out, make);
}

}  // namespace dm::strict
