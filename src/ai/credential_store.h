// Where the AI key is kept between runs: the credential record ({"endpoint", "key"} as compact
// JSON) in a store only the current user can read back. On Linux that is the desktop's secret
// service (the user's keyring) where one runs, else one file of mode 0600 in the application's data
// folder; on Windows the service script keeps it with the system's data-protection API.
#pragma once

#include <memory>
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
  /// Which store this is, as the page is told: kSecretServiceStore or kFileStore.
  virtual const char* kind() const = 0;
};

inline constexpr char kSecretServiceStore[] = "secret-service";
inline constexpr char kFileStore[] = "file";

/// The Linux form: "credential.json" in `folder`, readable and writable by the user alone.
class FileCredentialStore final : public CredentialStore {
 public:
  explicit FileCredentialStore(std::string folder, platform::FileOps& ops = platform::system_file_ops())
      : folder_(std::move(folder)), ops_(ops) {}

  Status prepare() override;
  Status save(std::string_view record) override;
  Result<std::optional<Secret>> load() override;
  Status erase() override;
  const char* kind() const override { return kFileStore; }

  std::string path() const { return folder_ + "/credential.json"; }

 private:
  std::string folder_;
  platform::FileOps& ops_;
};

/// The secret service's form: the record as one item of the user's default keyring, found by our
/// schema and the attribute "kind" = "ai-credential". A record the file form left in `folder` (an
/// earlier run, or one without a secret service) is moved into the keyring at first use and the
/// file removed; a save or delete here removes that file too, so no older key stays behind in it.
class SecretServiceCredentialStore final : public CredentialStore {
 public:
  explicit SecretServiceCredentialStore(std::string folder, platform::FileOps& ops = platform::system_file_ops())
      : file_(std::move(folder), ops) {}

  Status prepare() override { return {}; }
  Status save(std::string_view record) override;
  Result<std::optional<Secret>> load() override;
  Status erase() override;
  const char* kind() const override { return kSecretServiceStore; }

 private:
  FileCredentialStore file_;
};

/// The store of this system for records kept in `folder`: the secret service where one runs on the
/// user's session bus (the bus DBUS_SESSION_BUS_ADDRESS names, else $XDG_RUNTIME_DIR/bus; no bus
/// and no service is ever started for the question), else the file there.
std::unique_ptr<CredentialStore> system_credential_store(const std::string& folder);

/// The AI folder in the user's data folder: "$XDG_DATA_HOME/<identifier>/AI", with
/// ~/.local/share in place of an unset or relative XDG_DATA_HOME.
std::string default_credential_folder();

}  // namespace pliantora::ai
