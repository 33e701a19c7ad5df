// The program's own test that a release offers exactly the Windows x64 installer it expects, with
// a plausible size and a well-formed SHA-256 digest.
#pragma once

#include <string>
#include <string_view>

#include "release.h"

namespace pliantora::updates {

inline constexpr std::uint64_t kInstallerSizeLimit = 500'000'000;
inline constexpr const char* kReleaseMismatch = "更新清单与 Windows x64 安装包不匹配";

/// The release base of an update endpoint (the endpoint without "/releases/latest/download/
/// latest.json"), or nothing when the endpoint does not end that way.
std::optional<std::string> release_base(std::string_view endpoint);

/// "Pliantora-v<V>-Windows-x64-setup.exe" at "<base>/releases/download/v<V>/".
std::string expected_installer_url(std::string_view base, std::string_view version);

/// Pure: a ReleaseCheck, or kReleaseMismatch. The base comes from the release's own configured
/// endpoint, the one the manifest was fetched from.
Result<ReleaseCheck> validate_windows_release(const AvailableRelease& release);

}  // namespace pliantora::updates
