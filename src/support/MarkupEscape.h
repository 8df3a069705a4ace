// Text put into HTML or XML (the failure page, AppStream metadata): the five characters
// with a meaning there become character references.
#pragma once

#include <string>
#include <string_view>

namespace vela {

// '&', '<', '>', '"' and '\'' as "&amp;", "&lt;", "&gt;", "&quot;" and "&#39;" (a
// reference both HTML and XML read); everything else as it is.
std::string EscapeMarkup(std::string_view text);

}  // namespace vela
