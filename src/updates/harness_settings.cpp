/*
 * Overrides parts of an UpdaterState from a JSON file named by an environment variable. Both the
 * settings file and the certificate file it may name are read through the system file operations
 * under one size limit. Keys that are absent leave the state as it was.
 */
#include "harness_settings.h"

#include <chrono>
#include <cstdlib>

#include "lib/json.h"
#include "platform/file_ops.h"

namespace pliantora::updates {
namespace {

// 1 << 20 is 1,048,576 bytes; a larger file is refused with EFBIG.
constexpr std::uint64_t kFileLimit = 1 << 20;

Result<std::string> read_file(const std::string& path) {
  return platform::system_file_ops().read_all(path, kFileLimit);
}

}  // namespace

Result<HarnessSettings> apply_harness_settings(UpdaterState& state) {
  HarnessSettings out;
  const char* path = std::getenv(kHarnessSettingsVariable);
  if (!path) return out;
  auto text = read_file(path);
  if (!text) return Err{std::string(path) + ": " + text.error()};
  auto doc = read_json(text.value());
  if (!doc || !doc->is_object()) return Err{std::string(path) + ": not a JSON object"};
  const Json& s = doc.value();
  // A value of the wrong type makes get throw; the catch turns this into an Err that begins with
  // the settings path.
  try {
    // Replaces the whole endpoint list with this single entry.
    if (s.contains("endpoint")) state.config.endpoints = {s["endpoint"].get<std::string>()};
    if (s.contains("pubkey")) state.config.pubkey = s["pubkey"].get<std::string>();
    if (s.contains("caFile")) {
      auto pem = read_file(s["caFile"].get<std::string>());
      if (!pem) return Err{"caFile: " + pem.error()};
      state.extra_ca_pem = std::move(pem.value());
    }
    if (s.contains("checkTimeoutMs")) state.check_timeout = std::chrono::milliseconds(s["checkTimeoutMs"].get<long>());
    if (s.contains("stallTimeoutMs")) state.download_stall = std::chrono::milliseconds(s["stallTimeoutMs"].get<long>());
    if (s.contains("installerCommand"))
      state.launcher = system_installer_launcher(s["installerCommand"].get<std::string>());
    // Returned to the caller instead of being stored in the state.
    if (s.contains("poisonSlot")) out.poison_slot = s["poisonSlot"].get<bool>();
  } catch (const std::exception& e) {
    return Err{std::string(path) + ": " + e.what()};
  }
  return out;
}

}  // namespace pliantora::updates
