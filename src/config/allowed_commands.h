// The allowed command table: the host services the page may call, and the judge of each call.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "generated_context.h"

namespace pliantora {

/// The 100 identifiers "plugin:<plug-in>|<command>", in the table's order.
std::span<const std::string_view> allowed_command_ids();

/// Where a call comes from, as the host knows it.
struct CallOrigin {
  bool local = false;  ///< the calling page was served from the embedded files
  std::string window;  ///< label of the calling window
};

/// Judges a plug-in command: refused list, then allowed list, then the grants.
Status judge_plugin_call(const AccessTable& table, std::string_view command, const CallOrigin& origin);

}  // namespace pliantora
