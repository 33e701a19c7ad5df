// The release manifest as the update client reads it: version (or name), notes, pub_date, and
// either "platforms" (target key to entry) or the flat top-level "url" and "signature".
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "semver.h"
#include "url.h"

namespace pliantora::updates {

struct PlatformEntry {
  Url url;
  std::string signature;
};

struct ReleaseManifest {
  SemVer version;
  std::optional<std::string> notes, pub_date;
  /// In document order; absent for the flat form.
  std::optional<std::vector<std::pair<std::string, PlatformEntry>>> platforms;
  std::optional<PlatformEntry> flat;  ///< the top-level "url" and "signature"
};

/// Every entry of "platforms" is read: one malformed entry makes the whole manifest unreadable.
/// Errors name the field and what was wrong, without line or column.
Result<ReleaseManifest> decode_manifest(const Json& doc);

/// True for RFC 3339 date-times such as 2025-01-31T08:00:00Z.
bool is_rfc3339(std::string_view text);

}  // namespace pliantora::updates
