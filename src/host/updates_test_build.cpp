// Test build only (pliantora-test-host): the update settings file of the tests
// (PLIANTORA_HARNESS_SETTINGS, see updates/harness_settings.h) replaces the endpoint, the key,
// the trusted authorities, the time limits and the installer command.
#include "plugins/plugins.h"
#include "updates/harness_settings.h"

namespace pliantora::host {

Status apply_build_update_settings(updates::UpdaterState& state) {
  auto applied = updates::apply_harness_settings(state);
  if (!applied) return applied.err();
  return {};
}

}  // namespace pliantora::host
