// The data text of a send to Illustrator: the checked value written back compactly, object keys in
// ascending byte order.
#pragma once

#include <string>

#include "lib/json.h"
#include "platform/result.h"

namespace pliantora::bridge {

inline constexpr std::size_t kSendLimit = 20'000'000;

/// Compact JSON: no white space, object keys in ascending byte order, integers as integers, other
/// numbers in the shortest form that reads back to the same value, UTF-8, control characters
/// escaped.
std::string canonical_json(const Json& value);

/// The outer form ("protocol" the integer 1, "paths" an array), then the data text and its limit.
Result<std::string> send_data_text(const Json& data);

}  // namespace pliantora::bridge
