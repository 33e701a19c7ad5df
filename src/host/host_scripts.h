// The script the host injects into the page before any of the page's own: the command channel,
// the host internals, the desktop host flag.
#pragma once

#include <string>

namespace pliantora::host {

/// `key` is written into the script's closure, never onto a global.
std::string channel_script(const std::string& key, const std::string& window_label);

}  // namespace pliantora::host
