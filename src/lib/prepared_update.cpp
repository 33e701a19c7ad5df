#include "prepared_update.h"

#include <exception>

namespace pliantora {
namespace {

// Marks the slot poisoned when an exception unwinds through the locked stretch. Declared after
// the lock, so the mark is set before the lock is released.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(bool& mark) : mark_(mark), pending_(std::uncaught_exceptions()) {}
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > pending_) mark_ = true;
  }
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

 private:
  bool& mark_;
  int pending_;
};

}  // namespace

Status PreparedUpdate::store(PreparedInstaller installer) {
  std::unique_lock lock(lock_);
  PoisonOnUnwind guard(poisoned_);
  while_locked();
  if (poisoned_) return Err{kPoisonedLock};
  content_ = std::move(installer);  // the earlier installer is freed here
  return {};
}

Result<std::optional<PreparedInstaller>> PreparedUpdate::take() {
  std::unique_lock lock(lock_);
  PoisonOnUnwind guard(poisoned_);
  while_locked();
  if (poisoned_) return Err{kPoisonedLock};
  std::optional<PreparedInstaller> out = std::move(content_);
  content_.reset();
  return out;
}

}  // namespace pliantora
