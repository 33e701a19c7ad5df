// What the update client keeps in managed state from start-up: the settings it read from the
// configuration, and the program's name and version. Only read afterwards.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "config/generated_context.h"
#include "installer_launcher.h"

namespace pliantora::updates {

struct UpdaterState {
  UpdaterConfig config;
  std::string app_name;         ///< package name, "Pliantora"
  std::string running_version;  ///< package version

  // How the client reaches the network and starts installers. The shipped program keeps these
  // defaults; the test host and the command harness change them.
  std::string extra_ca_pem;  ///< one more trusted certificate authority; empty in the product
  std::chrono::milliseconds check_timeout{90'000};
  std::chrono::milliseconds download_stall{120'000};
  std::shared_ptr<InstallerLauncher> launcher;
};

}  // namespace pliantora::updates
