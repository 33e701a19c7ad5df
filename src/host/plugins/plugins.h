// The plug-ins the start-up routine registers, in this order: "single-instance", "dialog", "fs",
// "updater"; and the host's own services (events, window queries).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "updates/updater_state.h"

namespace pliantora::host {

/// Called on the main thread with a second launch's arguments and working folder.
using SecondLaunchCallback = std::function<void(Host&, std::vector<std::string> args, std::string cwd)>;

std::unique_ptr<Plugin> single_instance_plugin(SecondLaunchCallback callback);
std::unique_ptr<Plugin> dialog_plugin();
std::unique_ptr<Plugin> fs_plugin();
std::unique_ptr<Plugin> updater_plugin();

/// Registers "plugin:event|…" and "plugin:window|…" on the host.
void register_core_services(Host& host);

/// Changes the update client's settings for this build: nothing in the program, the settings file
/// of the tests in the test host (updates_test_build.cpp).
Status apply_build_update_settings(updates::UpdaterState& state);

}  // namespace pliantora::host
