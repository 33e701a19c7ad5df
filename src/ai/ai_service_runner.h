// run_ai_service: one AI request carried out by a child program that reads the request on its
// standard input, with a time limit, a size-checked JSON reply and no exchange file left behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "lib/json.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/file_ops.h"

namespace pliantora::ai {

/// The program that serves one request, given the path of the service script just written.
class ServiceLauncher {
 public:
  virtual ~ServiceLauncher() = default;
  virtual platform::ChildSpec command(const std::string& script_path) const = 0;
};

/// Windows: the script in PowerShell, without profile, prompts or execution policy.
class PowerShellLauncher final : public ServiceLauncher {
 public:
  platform::ChildSpec command(const std::string& script_path) const override;
};

/// Linux: our own service program, which does what the script does and needs no argument.
class ServiceProgramLauncher final : public ServiceLauncher {
 public:
  explicit ServiceProgramLauncher(std::string program) : program_(std::move(program)) {}
  platform::ChildSpec command(const std::string& script_path) const override;

 private:
  std::string program_;
};

/// The launcher of this system: on Linux the service program beside the running executable.
const ServiceLauncher& system_service_launcher();

inline constexpr char kServiceProgramName[] = "pliantora-ai-service";

struct RunnerOptions {
  platform::Clock* clock = &platform::system_clock();
  platform::FileOps* files = &platform::system_file_ops();
  /// Null: the system's launcher.
  const ServiceLauncher* launcher = nullptr;
  /// Where the exchange folder "Pliantora-AI" goes; empty: the system temporary folder.
  std::string temp_root;
  /// The child is ended once this has passed since its input was closed.
  std::chrono::milliseconds limit{105'000};
  std::chrono::milliseconds poll{100};
  std::uint64_t reply_limit = 1'000'000;
};

/// The reply as a JSON value, or an error text shown to the user as it is. `request` is consumed
/// and overwritten: it may hold a key.
Result<Json> run_ai_service(std::string request, const RunnerOptions& options = {});

}  // namespace pliantora::ai
