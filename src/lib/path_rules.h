// Path syntax of this system ("/" separates; a backslash is an ordinary character).
#pragma once

#include <optional>
#include <string_view>

namespace pliantora {

/// The last name of a path and where it ends in the text. Trailing separators and "." do not
/// count; a path ending in ".." or in the root has no last name.
struct LastName {
  std::string_view name;
  std::size_t end = 0;
};
std::optional<LastName> last_name(std::string_view path);

/// Text after the name's last dot, unless that dot starts the name. "a." has an empty extension.
std::optional<std::string_view> extension_of(std::string_view name);

/// The folder part of a path, "" when it has none.
std::string_view parent_of(std::string_view path);

}  // namespace pliantora
