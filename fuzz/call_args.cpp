// The arguments of every command and facility call as the page sends them, read as their
// handlers read them, on the arguments an input gives: its JSON text, or else an object drawn from
// the input with each key the calls take holding a value of its kind, of another kind, or absent.
// A reading takes the arguments exactly when each key it reads, in its order, holds its kind;
// otherwise its failure text names the first key that does not, with the wording of missing and
// mistyped keys of that caller. What it took reads back the same from an object of just those
// values; the values it did not get to stay unread. The input's first byte picks the call. The table of what each command reads covers every row of the command table.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <vector>

#include "invariant.h"
#include "ipc/command_call.h"
#include "ipc/facility_args.h"
#include "lib/command_table.h"

namespace {

using nlohmann::json;

enum class Kind { boolean, text, id, count, channel, object, any };

struct Key {
    std::string name;
    Kind kind;
    std::string words;  // what the failure text says was expected
};

bool fits(Kind kind, const json& v) {
    switch (kind) {
    case Kind::boolean: return v.is_boolean();
    case Kind::text: return v.is_string();
    case Kind::id: return v.is_number_unsigned() && v.get<std::uint64_t>() <= UINT32_MAX;
    case Kind::count: return v.is_number_unsigned();
    case Kind::channel: return dm::channel_id(v).has_value();
    case Kind::object: return v.is_object();
    case Kind::any: return true;
    }
    return false;
}

// How a reading of `keys` over `args` ends: the failure text, empty when it takes them.
std::string expected_error(std::string_view call, const std::vector<Key>& keys, const json& args, dm::MissingKey missing) {
    for (const auto& k : keys) {
        if (!args.is_object()) return dm::argument_error_text(call, k.name, "expected " + k.words);
        auto it = args.find(k.name);
        if (it == args.end())
            return dm::argument_error_text(
                call, k.name, (missing == dm::MissingKey::said ? "missing, expected " : "expected ") + k.words);
        if (!fits(k.kind, *it)) return dm::argument_error_text(call, k.name, "expected " + k.words);
    }
    return {};
}

struct CommandKeys {
    std::string_view name;
    std::vector<Key> keys;
};

Key boolean(std::string name) { return {std::move(name), Kind::boolean, "a boolean"}; }
Key text(std::string name) { return {std::move(name), Kind::text, "a string"}; }

const std::vector<CommandKeys>& command_keys() {
    static const std::vector<CommandKeys> all = {
        {"get_config", {}},
        {"set_options", {boolean("dpiFix")}},
        {"set_install_dir", {text("path")}},
        {"check_updates", {}},
        {"install", {boolean("force")}},
        {"login", {text("id"), text("password"), boolean("create"), boolean("remember")}},
        {"session", {}},
        {"logout", {}},
        {"play", {text("language")}},
        {"status", {}},
    };
    return all;
}

// Every row of the command table has its keys here, and no name here lacks a row.
bool table_covered() {
    const auto& table = dm::command_table();
    FUZZ_CHECK(table.size() == command_keys().size());
    for (const auto& c : command_keys()) FUZZ_CHECK(dm::find_command(c.name));
    return true;
}

void command(const dm::CommandRow& row, const json& args) {
    const auto& keys = std::find_if(command_keys().begin(), command_keys().end(),
                                    [&](const CommandKeys& c) { return c.name == row.name; })->keys;
    dm::CallArgs a(row.name, args, dm::MissingKey::said);
    const json values = row.read_only(a);
    FUZZ_CHECK(values.is_array() && values.size() == keys.size());
    FUZZ_CHECK(a.error() == expected_error(row.name, keys, args, dm::MissingKey::said));
    if (!a) {
        // Nothing read once a key failed.
        auto failed = std::find_if(keys.begin(), keys.end(), [&](const Key& k) {
            return !args.is_object() || !args.contains(k.name) || !fits(k.kind, args[k.name]);
        });
        for (auto i = static_cast<std::size_t>(failed - keys.begin()); i < keys.size(); ++i)
            FUZZ_CHECK(values[i].is_null());
        return;
    }
    json just = json::object();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        FUZZ_CHECK(values[i] == args.at(keys[i].name));
        just[keys[i].name] = values[i];
    }
    dm::CallArgs again(row.name, just, dm::MissingKey::said);
    FUZZ_CHECK(row.read_only(again) == values && again);
}

template <typename Read>
void facility(std::string_view call, const std::vector<Key>& keys, const json& args, Read read) {
    dm::CallArgs a(call, args);
    const auto got = read(a);
    FUZZ_CHECK(a.error() == expected_error(call, keys, args, dm::MissingKey::as_mistyped));
    FUZZ_CHECK(got.has_value() == bool(a));
    if (!got) return;
    // Re-read from just the keys read: no other key changes what they read.
    json just = json::object();
    for (const auto& k : keys) just[k.name] = args.at(k.name);
    dm::CallArgs b(call, just);
    const auto again = read(b);
    FUZZ_CHECK(again && b && *again == *got);
}

std::optional<std::uint32_t> as_id(const json& v) { return v.get<std::uint32_t>(); }

constexpr std::size_t facility_calls = 9;

void facility_call(std::size_t which, const json& args) {
    if (which < 3) {
        const std::string command = std::array{"download", "download_and_install", "install"}[which];
        std::vector<Key> keys = {{"rid", Kind::id, "an update resource id"}};
        if (command != "install") keys.push_back({"onEvent", Kind::channel, "a channel"});
        facility("plugin:updater|" + command, keys, args, [&](dm::CallArgs& a) -> std::optional<json> {
            auto read = dm::read_updater_args(a, command);
            if (!read) return std::nullopt;
            FUZZ_CHECK(read->rid == as_id(args.at("rid")));
            FUZZ_CHECK(command == "install" ? !read->channel : read->channel == dm::channel_id(args.at("onEvent")));
            return json{read->rid, read->channel ? json(*read->channel) : json()};
        });
    } else if (which == 3) {
        static const json empty = json::object();
        // Only "options" of another kind fails; options of another kind count as absent.
        const bool has_options = args.is_object() && args.contains("options");
        const auto keys = has_options ? std::vector<Key>{{"options", Kind::object, "an object"}} : std::vector<Key>{};
        facility("plugin:dialog|open", keys, args, [&](dm::CallArgs& a) -> std::optional<json> {
            auto read = dm::read_dialog_options(a);
            if (!read) return std::nullopt;
            const json& options = has_options ? args.at("options") : empty;
            auto option = [&](const char* key, auto is_kind) {
                return options.contains(key) && (options[key].*is_kind)() ? options[key] : json();
            };
            FUZZ_CHECK(read->directory == (option("directory", &json::is_boolean) == true));
            FUZZ_CHECK(read->multiple == (option("multiple", &json::is_boolean) == true));
            const json title = option("title", &json::is_string);
            FUZZ_CHECK(read->title == (title.is_null() ? "" : title.get<std::string>()));
            const json path = option("defaultPath", &json::is_string);
            FUZZ_CHECK(read->default_path ? path == *read->default_path : path.is_null());
            return json{read->directory, read->multiple, read->title, read->default_path.value_or("\x01none")};
        });
    } else if (which < 8) {
        const std::string command = std::array{"listen", "unlisten", "emit", "other"}[which - 4];
        // Every command wants an object, and says so under the name "event".
        std::vector<Key> keys;
        if (command != "other") keys.push_back({"event", Kind::text, "a string"});
        if (command == "listen") keys.push_back({"handler", Kind::id, "a callback id"});
        if (command == "unlisten") keys.push_back({"eventId", Kind::id, "a listener id"});
        const std::string call = "plugin:event|" + command;
        dm::CallArgs a(call, args);
        const auto read = dm::read_event_args(a, command);
        std::string expected = expected_error(call, keys, args, dm::MissingKey::as_mistyped);
        if (!args.is_object())
            expected = dm::argument_error_text(call, "event", "expected an object of arguments");
        FUZZ_CHECK(a.error() == expected);
        if (!a) return;
        FUZZ_CHECK(read.event == (command == "other" ? std::nullopt : std::optional(args.at("event").get<std::string>())));
        FUZZ_CHECK(read.handler == (command == "listen" ? as_id(args.at("handler")) : std::nullopt));
        FUZZ_CHECK(read.listener == (command == "unlisten" ? as_id(args.at("eventId")) : std::nullopt));
        const json* payload = command == "emit" && args.contains("payload") ? &args.at("payload") : nullptr;
        FUZZ_CHECK(read.payload == payload);
    } else {
        const std::vector<Key> keys = {{"channel", Kind::id, "a channel id"}, {"index", Kind::count, "a message index"}};
        facility("plugin:__channel__|fetch", keys, args, [&](dm::CallArgs& a) -> std::optional<json> {
            auto read = dm::read_channel_fetch_args(a);
            if (!read) return std::nullopt;
            FUZZ_CHECK(read->channel == as_id(args.at("channel")) &&
                       read->index == args.at("index").get<std::uint64_t>());
            return json{read->channel, read->index};
        });
    }
}

// A value of `kind` (or, when `fitting` is false, mostly of another kind) drawn from the input.
json drawn(FuzzedDataProvider& in, Kind kind, bool fitting) {
    if (!fitting) kind = static_cast<Kind>(in.ConsumeIntegralInRange<int>(0, 5));
    switch (kind) {
    case Kind::boolean: return in.ConsumeBool();
    case Kind::text: return in.ConsumeRandomLengthString(24);
    case Kind::id: return in.ConsumeIntegral<std::uint32_t>();
    case Kind::count: return in.ConsumeIntegral<std::uint64_t>();
    case Kind::channel: return "__DM_CHANNEL__:" + std::to_string(in.ConsumeIntegral<std::uint32_t>());
    case Kind::object: {
        json o = json::object();
        for (const char* key : {"directory", "multiple", "title", "defaultPath"})
            if (in.ConsumeBool()) o[key] = in.ConsumeBool() ? json(in.ConsumeBool()) : json(in.ConsumeRandomLengthString(16));
        return o;
    }
    case Kind::any: break;
    }
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return nullptr;
    case 1: return in.ConsumeIntegral<std::int64_t>();
    case 2: return in.ConsumeFloatingPoint<double>();
    default: return json::array({in.ConsumeRandomLengthString(8)});
    }
}

json drawn_args(FuzzedDataProvider& in) {
    static const std::vector<std::pair<const char*, Kind>> keys = {
        {"dpiFix", Kind::boolean}, {"path", Kind::text},     {"force", Kind::boolean},  {"id", Kind::text},
        {"password", Kind::text},  {"create", Kind::boolean}, {"remember", Kind::boolean}, {"language", Kind::text},
        {"rid", Kind::id},         {"onEvent", Kind::channel}, {"options", Kind::object}, {"event", Kind::text},
        {"handler", Kind::id},     {"eventId", Kind::id},     {"payload", Kind::any},    {"channel", Kind::id},
        {"index", Kind::count},
    };
    // Mostly well-formed: every key of its kind.
    const bool well_formed = in.ConsumeBool();
    json args = json::object();
    for (const auto& [key, kind] : keys) {
        if (!well_formed && in.ConsumeIntegralInRange<int>(0, 3) == 0) continue;
        args[key] = drawn(in, kind, well_formed || in.ConsumeIntegralInRange<int>(0, 3) != 0);
    }
    if (in.ConsumeBool()) args[in.ConsumeRandomLengthString(8)] = in.ConsumeBool();
    return args;
}

}  // namespace

// The first byte picks the call; the rest are its arguments.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool covered = table_covered();
    (void)covered;
    if (size == 0) return 0;
    const auto& table = dm::command_table();
    const std::size_t pick = data[0] % (table.size() + facility_calls);
    json args = json::parse(fuzz_text(data + 1, size - 1), nullptr, false);
    if (args.is_discarded()) {
        FuzzedDataProvider in(data + 1, size - 1);
        args = drawn_args(in);
    }
    if (pick < table.size())
        command(table[pick], args);
    else
        facility_call(pick - table.size(), args);
    return 0;
}
