// The host's orderly steps before the process ends for an installer. Services register a step
// and the way to undo it; the update client runs them once just before it starts an installer,
// from its own thread, and undoes them when the start fails, so the program keeps working.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace pliantora {

class ExitCleanUp {
 public:
  struct Step {
    std::function<void()> release;  ///< e.g. stop listening for second launches
    std::function<void()> rearm;    ///< brings back what `release` took down
  };

  void add(Step step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }

  /// Runs every step's release once; later calls do nothing until `rearm`.
  void run() {
    std::lock_guard lock(mutex_);
    if (ran_) return;
    ran_ = true;
    for (auto& s : steps_)
      if (s.release) s.release();
  }

  /// Undoes a run, in reverse order; nothing when no run happened.
  void rearm() {
    std::lock_guard lock(mutex_);
    if (!ran_) return;
    ran_ = false;
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it)
      if (it->rearm) it->rearm();
  }

 private:
  std::mutex mutex_;
  std::vector<Step> steps_;
  bool ran_ = false;
};

}  // namespace pliantora
