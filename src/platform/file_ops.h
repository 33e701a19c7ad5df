// The file operations the desktop side performs, behind an interface so tests can make any step fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace pliantora::platform {

/// Outcome of one write call: bytes taken, or the system error code (EINTR included).
struct WriteOutcome {
  std::size_t written = 0;
  int error = 0;
};

class FileOps {
 public:
  virtual ~FileOps() = default;

  /// Creates `path` for writing; fails if anything of that name exists. Gives the open descriptor.
  virtual Result<int> create_new(const std::string& path) = 0;
  /// A file without a name in folder `dir`, open for writing; it vanishes with its descriptor
  /// unless linked. Fails where the file system has no such files.
  virtual Result<int> create_unnamed(const std::string& dir) = 0;
  /// Gives the unnamed file `fd` the name `path`; fails if anything of that name exists.
  virtual Status link_unnamed(int fd, const std::string& path) = 0;
  /// One write call; the caller loops and retries interrupted calls.
  virtual WriteOutcome write_some(int fd, const char* data, std::size_t size) = 0;
  virtual Status flush(int fd) = 0;
  /// Closing errors are not reported: the data was flushed already.
  virtual void close(int fd) = 0;
  /// Replaces `to` by `from` in one step.
  virtual Status rename_replace(const std::string& from, const std::string& to) = 0;
  /// Best effort; failures are ignored by every caller.
  virtual void remove(const std::string& path) = 0;
  /// Permission bits of an existing regular file, if any.
  virtual std::optional<unsigned> permissions_of(const std::string& path) = 0;
  virtual void set_permissions(int fd, unsigned mode) = 0;
  /// Makes a rename inside `dir` durable; best effort.
  virtual void flush_folder(const std::string& dir) = 0;
  /// Whole file, refused (EFBIG) when larger than `limit` bytes. Only a regular file is read, and
  /// opening it never waits on what stands at the path.
  virtual Result<std::string> read_all(const std::string& path, std::uint64_t limit) = 0;
};

/// Writes all of `bytes` to `fd`: interrupted writes are repeated, a write that takes nothing fails
/// with "failed to write whole buffer", any other error with the system's text.
Status write_whole(FileOps& ops, int fd, std::string_view bytes);

/// The real operations of this system.
FileOps& system_file_ops();

}  // namespace pliantora::platform
