// The compiled-in configuration of the desktop half: identity, the window, the content security
// policy, the update settings, the embedded page files and the allowed command table. Built once
// at start-up and read-only afterwards.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "embedded_assets.h"

namespace pliantora {

struct Rgba {
  int r, g, b, a;
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool center = false;
  Rgba background{0, 0, 0, 0};
  // Host defaults the program relies on.
  bool visible = true, focus = true, resizable = true, maximizable = true, minimizable = true;
  bool closable = true, decorations = true, always_on_top = false, fullscreen = false;
  bool drag_drop_enabled = true, zoom_hotkeys_enabled = false, extensions_enabled = false;
  bool incognito = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  ///< Base64 of a minisign public-key file
  std::string install_mode = "passive";
};

struct PackageInfo {
  std::string name, version, authors, description, internal_name;
};

struct BuildLocations {
  std::string frontend_dist, dev_url;
  std::vector<std::string> icons;
};

/// One grant: the calling page must be local (served from the embedded files) and its window's
/// label must match one of the patterns.
struct Grant {
  bool local_only = true;
  std::vector<std::string> windows;
};

struct AccessTable {
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> refused;
};

struct GeneratedContext {
  std::string product_name, version, identifier;
  std::vector<WindowConfig> windows;
  std::string csp;
  BuildLocations build;
  UpdaterConfig updater;
  PackageInfo package;
  const EmbeddedAssets* assets = nullptr;
  AccessTable access;
};

GeneratedContext build_generated_context(const EmbeddedAssets& assets);

/// The policy for the HTML file `key`: the configured policy with the script-hash sources of
/// every script file and of the file's inline scripts added to "script-src".
std::string policy_for_html(const GeneratedContext& ctx, std::string_view key);

/// `html` with the policy as a meta element, the first child of its head.
std::string with_policy_meta(std::string_view html, std::string_view policy);

/// The updater's refusal of its settings, if any (start-up then fails).
Status check_updater_config(const UpdaterConfig& config);

}  // namespace pliantora
