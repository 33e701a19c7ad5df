// The host's record of how the process was started, filed in managed state at start-up.
#pragma once

#include <string>
#include <vector>

namespace pliantora {

struct ProcessEnvironment {
  /// The command line exactly as the process received it, the program first. Copied before the
  /// GUI toolkit takes its own options out of argv.
  std::vector<std::string> args;

  static ProcessEnvironment from_argv(int argc, char** argv) {
    ProcessEnvironment env;
    for (int i = 0; i < argc; ++i) env.args.emplace_back(argv[i] ? argv[i] : "");
    return env;
  }
};

}  // namespace pliantora
