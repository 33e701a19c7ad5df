// JSON of the desktop side: an order-keeping value, our strict reader and the compact writer.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace pliantora {

using Json = nlohmann::ordered_json;

/// Deepest nesting of arrays and objects the reader accepts.
inline constexpr int kJsonMaxDepth = 127;

/// Strict JSON: one value, blanks/tabs/CR/LF around it, nesting up to `max_depth`. Errors read
/// "<description> at line L column C"; no byte-order mark is skipped.
Result<Json> read_json(std::string_view text, int max_depth = kJsonMaxDepth);

/// Compact UTF-8 text; never throws (invalid UTF-8 in strings is replaced).
std::string write_json(const Json& value);

}  // namespace pliantora
