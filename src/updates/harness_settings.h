// Update settings for tests, read from the JSON file that PLIANTORA_HARNESS_SETTINGS names:
//   {"endpoint": "https://…/releases/latest/download/latest.json", "pubkey": "<Base64>",
//    "caFile": "/…/ca.pem", "checkTimeoutMs": 2000, "stallTimeoutMs": 2000,
//    "installerCommand": "/…/stand-in", "poisonSlot": false}
// Every key is optional. Only the test host and the command harness link this.
#pragma once

#include <optional>
#include <string>

#include "platform/result.h"
#include "updater_state.h"

namespace pliantora::updates {

struct HarnessSettings {
  bool poison_slot = false;
};

inline constexpr const char* kHarnessSettingsVariable = "PLIANTORA_HARNESS_SETTINGS";

/// Applies the file named by the variable to `state`; nothing when the variable is unset.
Result<HarnessSettings> apply_harness_settings(UpdaterState& state);

}  // namespace pliantora::updates
