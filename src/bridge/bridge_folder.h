// The bridge folder: where it lies, its inbox, and the script files kept current in it.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace pliantora::bridge {

/// The folder below the local application data folder, its forward slash kept as written.
inline constexpr std::string_view kBridgeSubpath = "Pliantora/IllustratorBridge";
inline constexpr std::string_view kPathFile = "pliantora-path.txt";

/// The bridge folder's path; creates its "inbox" (and every missing folder above) at every call.
/// The folder and its inbox are closed to other users (mode 0700), and so are the files the
/// program writes there (0600).
Result<std::string> bridge_dir();

/// `bridge_dir`, then the five scripts rewritten where their bytes differ (in order; the first
/// failed write ends the call) and "pliantora-path.txt" written at every call. Gives the folder.
/// Calls from several threads take turns, so no script is ever seen half rewritten by this program.
Result<std::string> ensure_bridge_files();

/// An entry of the bridge folder.
std::string join(std::string_view folder, std::string_view name);

}  // namespace pliantora::bridge
