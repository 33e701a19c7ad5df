// A child program with its standard input on a pipe (or the null device, or ours) and its output
// sent to files we opened (or to pipes we read): started without waiting, asked without waiting
// whether it ended, ended on request.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_ops.h"
#include "result.h"

namespace pliantora::platform {

struct ChildSpec {
  /// Searched on PATH when it names no folder.
  std::string program;
  /// Arguments after the program's own name.
  std::vector<std::string> args;
  /// Descriptors the child gets as its standard output and error output (the caller keeps its own).
  int stdout_fd = -1;
  int stderr_fd = -1;
  /// What the child reads: a pipe of ours (write_stdin), the null device, or our own input.
  enum class Input { Pipe, Null, Inherit };
  Input input = Input::Pipe;
  /// Output streams without a descriptor above go to pipes read by read_output; otherwise they
  /// are ours.
  bool capture_output = false;
};

class ChildProcess {
 public:
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Starts the child with its standard input as `ChildSpec::input` says. It inherits the environment and
  /// working folder, but none of our other descriptors.
  static Result<std::unique_ptr<ChildProcess>> start(const ChildSpec& spec);

  /// Writes all of `bytes` to the child's standard input through `ops`: interrupted writes are
  /// repeated, a write that takes nothing fails. A child that closed its input is a failure, never
  /// a signal that ends us.
  Status write_stdin(FileOps& ops, std::string_view bytes);
  void close_stdin();

  /// The exit code once the child has ended (128 + the signal when a signal ended it), nothing
  /// while it runs. Never waits.
  Result<std::optional<int>> try_wait();
  /// Sleeps for `period`, or less when the child ends meanwhile.
  void pause(std::chrono::milliseconds period);
  /// Ends the child at once; failures are ignored.
  void kill();
  /// Waits until the child has ended; failures are ignored.
  void wait();
  /// Waits until the child has ended and gives its exit code as try_wait does.
  Result<int> wait_exit();
  /// Reads the captured output streams (both at once, so that neither pipe fills up) to their end.
  Status read_output(std::string* out, std::string* err);

  /// Stops watching a child that may still run: it is reaped in the background when it ends.
  void release();

 private:
  ChildProcess(int pid, int stdin_fd, int out_fd, int err_fd)
      : pid_(pid), stdin_fd_(stdin_fd), out_fd_(out_fd), err_fd_(err_fd) {}
  int pid_;
  int stdin_fd_;
  int out_fd_;
  int err_fd_;
  int pid_fd_ = -1;  ///< readable once the child has ended; -1 where the system has none
  bool reaped_ = false;
};

}  // namespace pliantora::platform
