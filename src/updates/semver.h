// Semantic versions (2.0.0): parsing, the canonical print and the order the release check uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pliantora::updates {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    ///< dot-separated identifiers after "-"
  std::vector<std::string> build;  ///< dot-separated identifiers after "+"

  /// MAJOR.MINOR.PATCH[-pre][+build]
  std::string text() const;
};

/// Strict parse: no leading zeros in the three numbers or in numeric pre-release identifiers,
/// identifiers of [0-9A-Za-z-] and never empty, no white space, no "v".
std::optional<SemVer> parse_semver(std::string_view text);

/// The text without its leading lower-case "v" characters.
std::string_view strip_v(std::string_view text);

/// Precedence of Semantic Versioning, then build metadata as the last tie-break, where a version
/// without build metadata is lower than one with it (0.9.14 < 0.9.14+2). Gives <0, 0 or >0.
int compare_versions(const SemVer& a, const SemVer& b);

}  // namespace pliantora::updates
