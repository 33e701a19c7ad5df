// Starting a downloaded installer. On Windows the shell starts it in passive mode; elsewhere a
// configured command receives the installer's path and the same parameter text, or, with none
// configured, every start fails.
#pragma once

#include <memory>
#include <string>

#include "platform/result.h"

namespace pliantora::updates {

class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  /// Starts `file` with the parameter text `parameters` and does not wait for it. An error means
  /// nothing was started.
  virtual Status launch(const std::string& file, const std::string& parameters) = 0;
};

/// This platform's launcher. `command` is the configured installer command (ignored on Windows).
std::shared_ptr<InstallerLauncher> system_installer_launcher(const std::string& command);

}  // namespace pliantora::updates
