// The key of the command channel: 16 random bytes as 20 characters of Z85.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace pliantora {

/// Draws a fresh key from the system's cryptographic generator.
Result<std::string> draw_invoke_key();

/// Constant-time comparison, so a wrong key tells nothing about the right one.
bool invoke_key_matches(std::string_view expected, std::string_view given);

}  // namespace pliantora
