// "updater": takes its settings from the compiled-in configuration and refuses bad ones, which
// fails start-up. Checking, downloading and installing come with the update commands.
#include "plugins.h"

namespace pliantora::host {
namespace {

class UpdaterPlugin final : public Plugin {
 public:
  std::string name() const override { return "updater"; }
  Status setup(Host& host) override {
    const UpdaterConfig& config = host.context().updater;
    if (auto ok = check_updater_config(config); !ok) return Err{"failed to set up plugin updater: " + ok.error()};
    host.state().manage(std::make_shared<UpdaterState>(UpdaterState{config}));
    return {};
  }
};

}  // namespace

std::unique_ptr<Plugin> updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace pliantora::host
