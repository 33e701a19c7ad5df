// The prepared update slot: at most one downloaded and verified installer with the release record
// it came from, behind a lock. Start-up files it empty; prepare_update stores into it as its last
// step and install_update takes it out as its first. Nothing of it outlives the process.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/result.h"
#include "updates/release.h"

namespace pliantora {

struct PreparedInstaller {
  updates::AvailableRelease release;
  std::string bytes;  ///< the installer file, 1 to 500,000,000 bytes
};

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

class PreparedUpdate {
 public:
  virtual ~PreparedUpdate() = default;

  /// Replaces the content wholesale. With the lock poisoned the given installer is dropped and
  /// the content stays as it was.
  Status store(PreparedInstaller installer);

  /// Moves the content out (it may be empty) and leaves the slot empty.
  Result<std::optional<PreparedInstaller>> take();

 protected:
  /// Runs with the lock held, first thing in store and take. Nothing here; a test double throws
  /// from it to show that a failure inside the lock poisons the slot for good.
  virtual void while_locked() {}

 private:
  std::mutex lock_;
  bool poisoned_ = false;
  std::optional<PreparedInstaller> content_;
};

}  // namespace pliantora
