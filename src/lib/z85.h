// Z85 text form of bytes: every four bytes, read as one big-endian number, give five characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pliantora {

/// `bytes.size()` must be a multiple of 4.
std::string z85_encode(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace pliantora
