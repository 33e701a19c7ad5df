// Absolute URLs as the URL Standard (WHATWG) parses and serialises them: scheme and host in lower
// case, default ports dropped, dot segments resolved, the standard's percent-encoding. Releases
// are compared on this serialisation, which differs from QUrl's in several places.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace pliantora::updates {

struct Url {
  std::string scheme;  ///< lower case, without ":"
  std::string username, password;
  std::optional<std::string> host;  ///< serialised host; absent for URLs without authority
  std::optional<int> port;          ///< absent when none or the scheme's default
  bool opaque_path = false;
  std::string path;  ///< the opaque path, or "/"-joined segments with a leading "/"
  std::optional<std::string> query, fragment;

  /// The URL's serialisation (its "href").
  std::string href() const;
};

/// Parses an absolute URL (there is no base). The error names what is wrong.
Result<Url> parse_url(std::string_view input);

bool is_special_scheme(std::string_view scheme);

}  // namespace pliantora::updates
