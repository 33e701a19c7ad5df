// The five scripts the bridge writes into its folder, as held in the program (embedded at build
// time from src/bridge/scripts).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pliantora::bridge {

inline constexpr std::string_view kExportScript = "SendToPliantora.jsx";
inline constexpr std::string_view kDrawingScript = "ReceiveFromPliantora.jsx";
inline constexpr std::string_view kRunScript = "RunBridge.ps1";
inline constexpr std::string_view kInstallScript = "InstallMenu.ps1";
inline constexpr std::string_view kConfigureScript = "Configure.ps1";

struct BridgeScript {
  std::string_view name;
  std::string_view text;  ///< UTF-8, LF line ends, ending in a line end
};

/// In the order in which they are compared and written: the export script, the drawing script,
/// RunBridge.ps1, InstallMenu.ps1, Configure.ps1.
std::span<const BridgeScript> bridge_scripts();

/// The bytes a script file must hold: the text, behind a UTF-8 byte-order mark for ".ps1" files.
std::string expected_content(const BridgeScript& script);

}  // namespace pliantora::bridge
