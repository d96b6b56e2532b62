/*
 * Reads each facility's arguments through a caller-owned `CallArgs`, so the first failure stays in
 * it for the caller to answer. Required reads all run before a single check, since a read after a
 * failure only gives nothing and leaves the first text in place.
 */
#include "ipc/facility_args.h"

namespace dm {

std::optional<std::uint32_t> channel_id(const nlohmann::json& value) {
    constexpr std::string_view prefix = "__DM_CHANNEL__:";
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    // "__DM_CHANNEL__:" with no digits is refused, and the cap of 10 digits keeps the 64-bit sum
    // from overflowing (9999999999 fits); 4294967296 then fails the 32-bit check below.
    if (!text.starts_with(prefix) || text.size() == prefix.size() || text.size() > prefix.size() + 10)
        return std::nullopt;
    std::uint64_t id = 0;
    for (char c : std::string_view(text).substr(prefix.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (id > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(id);
}

std::optional<UpdaterArgs> read_updater_args(CallArgs& a, std::string_view command) {
    const auto rid = a.id("rid", "an update resource id");
    std::optional<std::uint32_t> channel;
    // channel_id serves as the converter, so a string of another form fails as "expected a
    // channel".
    if (command != "install") channel = a.value("onEvent", "a channel", channel_id);
    if (!a) return std::nullopt;
    return UpdaterArgs{*rid, channel};
}

std::optional<DialogOptions> read_dialog_options(CallArgs& a) {
    const auto given = a.object_or_empty("options");
    if (!a) return std::nullopt;
    // A second reader over the nested object, with an empty command name; only its optional
    // getters are used, so it cannot fail.
    const CallArgs options("", *given);
    return DialogOptions{options.flag("directory"), options.flag("multiple"),
                         options.maybe_text("title").value_or(""), options.maybe_text("defaultPath")};
}

EventArgs read_event_args(CallArgs& a, std::string_view command) {
    EventArgs read;
    const bool takes_event = command == "listen" || command == "unlisten" || command == "emit";
    // This runs for every command name, so an unknown event command with non-object arguments
    // still answers a failure naming "event".
    if (a.require_object("event", "an object of arguments") && takes_event) read.event = a.text("event");
    if (command == "listen") read.handler = a.id("handler", "a callback id");
    if (command == "unlisten") read.listener = a.id("eventId", "a listener id");
    // A pointer into the caller's arguments, taken only when no earlier read failed; it is valid
    // only while those arguments live.
    if (command == "emit" && a) read.payload = a.find("payload");
    return read;
}

std::optional<ChannelFetchArgs> read_channel_fetch_args(CallArgs& a) {
    auto channel = a.id("channel", "a channel id");
    auto index = a.count("index", "a message index");
    if (!a) return std::nullopt;
    return ChannelFetchArgs{*channel, *index};
}

}  // namespace dm
