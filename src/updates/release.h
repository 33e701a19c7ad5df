// The update client's record of a newer release, and the program's own view of its Windows entry.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "updater_state.h"
#include "url.h"

namespace pliantora::updates {

/// The host's clean-up before exit as the release record carries it: `run` once before an
/// installer starts, `rearm` when the start failed.
struct ExitHook {
  std::function<void()> run;
  std::function<void()> rearm;
};

/// Created only by the release check; moved, never changed afterwards.
struct AvailableRelease {
  std::string version;          ///< canonical semantic-version text
  std::string running_version;  ///< the running program's, printed the same way
  std::string target;           ///< "windows"
  Url installer_url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  Json raw_manifest;
  std::vector<std::pair<std::string, std::string>> request_headers;  ///< none in this program
  std::optional<std::chrono::milliseconds> request_timeout;          ///< absent: downloads have no total limit
  std::optional<std::string> proxy;                                  ///< absent: the system's settings apply
  UpdaterConfig updater_config;
  std::string app_name;
  std::string executable_folder;
  std::vector<std::string> process_args;
  ExitHook exit_hook;
  bool relaunch_after_install = true;

  /// The registered state the client was set up from (network settings, installer launcher).
  std::shared_ptr<const UpdaterState> client;
};

/// The result of `validate_windows_release`.
struct ReleaseCheck {
  std::string version;
  std::string sha256;  ///< 64 lower-case hexadecimal digits
  std::uint64_t size = 0;
};

/// Where releases live: the update endpoint without this ending.
inline constexpr std::string_view kManifestPath = "/releases/latest/download/latest.json";

}  // namespace pliantora::updates
