// Well-formed documents drawn from a fuzz input, for targets that check that what is well
// formed is taken as written: valid UTF-8 text, any JSON value, and the ways to write JSON down.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/utf8.h"

// Valid UTF-8 of up to `most` code points: mostly ASCII (controls, quotes and backslashes
// included), some of two, three and four bytes; never a surrogate.
inline std::string drawn_text(FuzzedDataProvider& in, std::size_t most) {
    std::string out;
    const auto n = in.ConsumeIntegralInRange<std::size_t>(0, most);
    for (std::size_t i = 0; i < n && in.remaining_bytes() > 0; ++i) {
        std::uint32_t c = 0;
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: c = in.ConsumeIntegralInRange<std::uint32_t>(0x80, 0x7ff); break;
        case 1: c = in.ConsumeIntegralInRange<std::uint32_t>(0x800, 0xd7ff); break;
        case 2: c = in.ConsumeIntegralInRange<std::uint32_t>(0xe000, 0xffff); break;
        case 3: c = in.ConsumeIntegralInRange<std::uint32_t>(0x10000, 0x10ffff); break;
        default: c = in.ConsumeIntegralInRange<std::uint32_t>(0, 0x7f);
        }
        dm::append_utf8(out, c);
    }
    return out;
}

// Any JSON value, nested at most `depth` deep.
template <typename Json = nlohmann::json>
Json drawn_json(FuzzedDataProvider& in, int depth) {
    const int kind = in.ConsumeIntegralInRange<int>(0, depth > 0 ? 7 : 5);
    switch (kind) {
    case 0: return nullptr;
    case 1: return in.ConsumeBool();
    case 2: return in.ConsumeIntegral<std::uint64_t>();
    case 3: return in.ConsumeIntegralInRange<std::int64_t>(INT64_MIN, -1);
    case 4: return in.ConsumeFloatingPoint<double>();
    case 5: return drawn_text(in, 12);
    case 6: {
        Json a = Json::array();
        const auto n = in.ConsumeIntegralInRange<int>(0, 4);
        for (int i = 0; i < n; ++i) a.push_back(drawn_json<Json>(in, depth - 1));
        return a;
    }
    default: {
        Json o = Json::object();
        const auto n = in.ConsumeIntegralInRange<int>(0, 4);
        for (int i = 0; i < n; ++i) o[drawn_text(in, 6)] = drawn_json<Json>(in, depth - 1);
        return o;
    }
    }
}

// `value` written down in one of the forms JSON allows: compact or indented, with spaces or
// tabs, every non-ASCII character escaped or as it stands, white space around it or not.
template <typename Json>
std::string drawn_writing(FuzzedDataProvider& in, const Json& value) {
    const int indent = in.ConsumeIntegralInRange<int>(-1, 2);
    const char fill = in.ConsumeBool() ? ' ' : '\t';
    const bool ascii = in.ConsumeBool();
    std::string text = value.dump(indent, fill, ascii);
    if (in.ConsumeBool()) text = " \r\n\t" + text + "\n ";
    return text;
}

// One record of named fields as a reader of either form takes it: an array of the values in
// order, or an object of them in an order drawn from the input, with members of other names
// (any value) among them.
inline nlohmann::ordered_json drawn_record(FuzzedDataProvider& in,
                                           const std::vector<std::pair<std::string, nlohmann::ordered_json>>& fields,
                                           bool arrays = true) {
    if (arrays && in.ConsumeBool()) {
        nlohmann::ordered_json a = nlohmann::ordered_json::array();
        for (const auto& f : fields) a.push_back(f.second);
        return a;
    }
    auto members = fields;
    const auto others = in.ConsumeIntegralInRange<int>(0, 2);
    for (int i = 0; i < others; ++i) {
        auto name = drawn_text(in, 6);
        if (std::none_of(members.begin(), members.end(), [&](const auto& m) { return m.first == name; }))
            members.emplace_back(std::move(name), drawn_json<nlohmann::ordered_json>(in, 2));
    }
    for (std::size_t i = members.size(); i > 1; --i)
        std::swap(members[i - 1], members[in.ConsumeIntegralInRange<std::size_t>(0, i - 1)]);
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    for (auto& [k, v] : members) o[k] = std::move(v);
    return o;
}
