// Environment variables, the running program's own path and the user's local data folder.
#pragma once

#include <optional>
#include <string>

#include "result.h"

namespace pliantora::platform {

/// The variable's raw value, or nothing when it is not set.
std::optional<std::string> env_bytes(const char* name);

/// Full path of the running executable, as the system reports it for this process.
Result<std::string> executable_path();

/// Raw path of the per-user folder for local application data, or nothing when the environment
/// names none: LOCALAPPDATA where it is set (Windows, and tests that point it elsewhere); on Linux
/// otherwise the user's data folder ($XDG_DATA_HOME when it is an absolute path, else
/// $HOME/.local/share).
std::optional<std::string> local_app_data();

}  // namespace pliantora::platform
