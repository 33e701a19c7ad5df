// A child program with its standard input on a pipe and its output sent to files we opened:
// started without waiting, asked without waiting whether it ended, ended on request.
#pragma once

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
};

class ChildProcess {
 public:
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  /// Starts the child with a pipe on its standard input. It inherits the environment and working
  /// folder, but none of our other descriptors.
  static Result<std::unique_ptr<ChildProcess>> start(const ChildSpec& spec);

  /// Writes all of `bytes` to the child's standard input through `ops`: interrupted writes are
  /// repeated, a write that takes nothing fails. A child that closed its input is a failure, never
  /// a signal that ends us.
  Status write_stdin(FileOps& ops, std::string_view bytes);
  void close_stdin();

  /// The exit code once the child has ended (128 + the signal when a signal ended it), nothing
  /// while it runs. Never waits.
  Result<std::optional<int>> try_wait();
  /// Ends the child at once; failures are ignored.
  void kill();
  /// Waits until the child has ended; failures are ignored.
  void wait();

  /// Stops watching a child that may still run: it is reaped in the background when it ends.
  void release();

 private:
  ChildProcess(int pid, int stdin_fd) : pid_(pid), stdin_fd_(stdin_fd) {}
  int pid_;
  int stdin_fd_;
  bool reaped_ = false;
};

}  // namespace pliantora::platform
