// Start-up of the desktop program.
#pragma once

#include <string>
#include <vector>

namespace pliantora {

namespace host {
class Host;
}

/// Assembles the web-view application, runs its event loop and gives the exit status: 0 after
/// the window is gone or for a second launch that handed over, 101 when start-up fails.
int run_application(int argc, char** argv);

/// A second launch happened: bring the window "main" to the front. Its arguments and working
/// folder are not used, so a second launch never opens anything.
void activate_main_window(host::Host& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace pliantora
