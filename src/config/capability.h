// What the page of the window "main" may call of the shell's facilities: the table of allowed
// facility commands, checked on every "plugin:" call, and the address scope of the opener.
// The launcher's own commands (bare names) stand outside it and need no permission.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace dm {

// The 103 allowed full command names ("plugin:app|version", …), sorted.
std::span<const std::string_view> allowed_commands();

enum class PageOrigin { embedded, outside };

// True when a grant of `command` covers the window `label` for a call from `origin`.
bool command_allowed(std::string_view command, std::string_view label, PageOrigin origin);

// The opener's scope: "mailto:*", "tel:*", "http://*", "https://*"; nothing denied.
bool opener_url_allowed(std::string_view url);

// The refusal text of a facility command that the capability does not allow.
std::string refusal_text(std::string_view command);

}  // namespace dm
