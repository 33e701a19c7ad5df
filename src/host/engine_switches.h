// The web engine's switches: chosen by the program, whatever the command line holds.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pliantora::host {

/// While this variable is set, Qt's web engine takes its switches from it and ignores the
/// application's arguments.
inline constexpr const char* kEngineFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";

/// The switches the web engine always runs with.
std::vector<std::string> engine_switches();

/// How the switches reach the engine.
struct EngineStart {
  /// The application object's arguments: the program's name, then, while the variable is unset,
  /// the marker behind which Qt passes arguments on to the engine, and the switches.
  std::vector<std::string> arguments;
  /// The variable's new value, when it is set: its own switches followed by ours.
  std::optional<std::string> variable;
};

/// `variable` is the value of kEngineFlagsVariable, or null when it is unset.
EngineStart engine_start(const std::string& program, const char* variable);

}  // namespace pliantora::host
