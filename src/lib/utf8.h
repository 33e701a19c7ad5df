// UTF-8 decoding that never fails: each invalid sequence becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace pliantora {

/// Replaces every maximal invalid subpart by U+FFFD; valid input comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

/// Drops one leading byte-order mark.
std::string_view strip_bom(std::string_view text);

}  // namespace pliantora
