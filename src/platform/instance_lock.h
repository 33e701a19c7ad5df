// Per-user single-instance lock and the private folder that holds it and the hand-over socket.
#pragma once

#include <memory>
#include <string>

#include "result.h"

namespace pliantora::platform {

/// The user's private runtime folder, the first of these that is a folder of this user closed to
/// everyone else: $XDG_RUNTIME_DIR; "<identifier>-<uid>" in the temp folder (made when missing);
/// "<identifier>/run" in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache), for when another
/// user planted a folder of that name in the shared temp folder. Fails only when none will do.
Result<std::string> private_runtime_folder(const std::string& identifier);

class InstanceLock {
 public:
  enum class State { Owner, HeldElsewhere };
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  /// Takes the lock at `path` without waiting. Released by the system when the process ends,
  /// so a crashed first instance never blocks later starts.
  static Result<std::unique_ptr<InstanceLock>> acquire(const std::string& path);
  State state() const { return state_; }

 private:
  InstanceLock(int fd, State state) : fd_(fd), state_(state) {}
  int fd_;
  State state_;
};

/// User id of the peer of a connected local socket, or -1 when it cannot be told.
long peer_user_id(int socket_fd);
long current_user_id();

}  // namespace pliantora::platform
