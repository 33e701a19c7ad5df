// save_project_atomic {path, contents}: checks a project text and writes it atomically.
#pragma once

#include <string>

#include "lib/command_call.h"
#include "lib/command_env.h"

namespace pliantora {

inline constexpr std::size_t kProjectFileLimit = 20'000'000;

Result<Json> save_project_atomic(ArgReader& args, const CommandEnv& env);

/// The body once the arguments are read.
Status save_project_file(const std::string& path, const std::string& contents, const CommandEnv& env);

}  // namespace pliantora
