// Single-instance enforcement on Linux: the first process holds a per-user lock and listens on a
// private local socket beside it; a later process finds the lock taken and hands its working
// folder and arguments over through the socket.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/instance_lock.h"

class QLocalServer;

namespace pliantora::host {

/// What a second launch hands over.
struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

class FirstInstance {
 public:
  using Receiver = std::function<void(HandOver)>;

  /// Takes the lock in `folder` for `identifier` and opens the hand-over socket. Null when another
  /// process holds the lock. A socket that cannot be opened is reported on the error stream only:
  /// this process still runs, later launches just cannot hand over. `on_released` runs right
  /// after the lock is freed (tests use it to start a successor at that moment).
  static Result<std::unique_ptr<FirstInstance>> claim(const std::string& folder, const std::string& identifier,
                                                      Receiver receiver, std::function<void()> on_released = {});

  /// Removes the socket and only then frees the lock: a successor that takes the lock can never
  /// have its fresh socket removed by this process.
  ~FirstInstance();

  /// Before an installer starts: lets the program it starts become the first instance (socket
  /// first, then the lock, as at the end).
  void stand_down();
  /// The installer did not start: claims again. False when another process took the lock meanwhile.
  bool rearm();
  FirstInstance(const FirstInstance&) = delete;
  FirstInstance& operator=(const FirstInstance&) = delete;

 private:
  FirstInstance() = default;
  void listen();
  void accept();

  std::string lock_path_, socket_path_;
  std::unique_ptr<platform::InstanceLock> lock_;
  std::unique_ptr<QLocalServer> server_;
  Receiver receiver_;
  std::function<void()> on_released_;
};

/// The hand-over socket of `identifier` in `folder`.
std::string hand_over_socket(const std::string& folder, const std::string& identifier);

/// A second launch: finds the first process's socket (40 tries, 25 ms apart) and sends it the
/// hand-over, waiting at most 10 s for it to be taken. False when nothing was handed over.
bool hand_over(const std::string& socket_path, const HandOver& message);

}  // namespace pliantora::host
