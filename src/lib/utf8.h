// UTF-8: lossy decoding (each invalid sequence becomes U+FFFD) and the strict check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pliantora {

/// Replaces every maximal invalid subpart by U+FFFD; valid input comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

/// Number of UTF-16 code units of well-formed UTF-8 text; nothing when it is not well formed.
std::optional<std::size_t> utf16_length(std::string_view bytes);

/// Drops one leading byte-order mark.
std::string_view strip_bom(std::string_view text);

}  // namespace pliantora
