// "updater": takes its settings from the compiled-in configuration and refuses bad ones, which
// fails start-up. What it files in managed state is all the update commands need to set up a
// fresh client on every check.
#include "config/build_settings.h"
#include "plugins.h"
#include "updates/updater_state.h"

namespace pliantora::host {
namespace {

class UpdaterPlugin final : public Plugin {
 public:
  std::string name() const override { return "updater"; }
  Status setup(Host& host) override {
    auto state = std::make_shared<updates::UpdaterState>();
    state->config = host.context().updater;
    state->app_name = host.context().package.name;
    state->running_version = host.context().package.version;
    state->launcher = updates::system_installer_launcher(PLIANTORA_INSTALLER_COMMAND);
    if (auto ok = apply_build_update_settings(*state); !ok)
      return Err{"failed to set up plugin updater: " + ok.error()};
    if (auto ok = check_updater_config(state->config); !ok)
      return Err{"failed to set up plugin updater: " + ok.error()};
    host.state().manage(std::move(state));
    return {};
  }
};

}  // namespace

std::unique_ptr<Plugin> updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace pliantora::host
