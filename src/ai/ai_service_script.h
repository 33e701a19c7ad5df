// The AI service script run by Windows PowerShell, held as UTF-8 text that begins with a
// byte-order mark. Linux runs our service program in its place, with the same contract.
#pragma once

#include <string>
#include <string_view>

namespace pliantora::ai {

extern const std::string_view kAiServiceScript;

/// What the script file holds: exactly one byte-order mark, then the script text.
std::string script_file_bytes();

}  // namespace pliantora::ai
