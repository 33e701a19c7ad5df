// Where the AI key is kept between runs: the credential record ({"endpoint", "key"} as compact
// JSON) in a store only the current user can read back. The Linux form is one file of mode 0600
// in the application's data folder; on Windows the service script keeps it with the system's
// data-protection API.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_ops.h"
#include "platform/result.h"
#include "secret.h"

namespace pliantora::ai {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  /// Makes the store's folder when it is missing.
  virtual Status prepare() = 0;
  /// Replaces the whole stored record.
  virtual Status save(std::string_view record) = 0;
  /// The stored record, or nothing when none is stored.
  virtual Result<std::optional<Secret>> load() = 0;
  /// Removes the stored record; none stored is no failure.
  virtual Status erase() = 0;
};

/// The Linux form: "credential.json" in `folder`, readable and writable by the user alone.
class FileCredentialStore final : public CredentialStore {
 public:
  explicit FileCredentialStore(std::string folder, platform::FileOps& ops = platform::system_file_ops())
      : folder_(std::move(folder)), ops_(ops) {}

  Status prepare() override;
  Status save(std::string_view record) override;
  Result<std::optional<Secret>> load() override;
  Status erase() override;

  std::string path() const { return folder_ + "/credential.json"; }

 private:
  std::string folder_;
  platform::FileOps& ops_;
};

/// The AI folder in the user's data folder: "$XDG_DATA_HOME/<identifier>/AI", with
/// ~/.local/share in place of an unset or relative XDG_DATA_HOME.
std::string default_credential_folder();

}  // namespace pliantora::ai
