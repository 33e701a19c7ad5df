// Folder and whole-file operations with the user's form of system errors ("... (os error N)").
// Files are opened without ever blocking on what stands at a path (a named pipe, a device) and are
// used only when they turn out to be regular files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "result.h"

namespace pliantora::platform {

/// Creates the folder and every missing folder above it; an existing folder is no error.
Status create_dirs(const std::string& path);

/// A folder of ours that only we may enter: created (with missing parents) when absent, closed
/// again (mode 0700) when it is ours and open to others. Fails when it is no folder.
Status create_private_dir(const std::string& path);

/// Creates the file or empties it, then writes all bytes (interrupted writes are resumed). The file
/// is readable by the user alone (mode 0600), also when it existed with a wider mode.
Status write_file(const std::string& path, std::string_view bytes);

/// Creates the file or empties it (mode 0600 as above) and gives a descriptor open for writing;
/// the caller closes it.
Result<int> open_truncated(const std::string& path);
void close_fd(int fd);

/// The error of a path that names something other than a regular file or a folder.
Err not_regular_file();

struct EntryInfo {
  std::uint64_t size = 0;
  bool folder = false;
  /// When the content or the name last changed (the status change time, which copying tools
  /// cannot set back), in nanoseconds since 1970.
  std::uint64_t changed_ns = 0;
};
/// File information of whatever stands at the path (a file or a folder).
Result<EntryInfo> stat_entry(const std::string& path);

/// Whether the entry at the path is itself a symbolic link (not followed); fails when nothing
/// stands there.
Result<bool> entry_is_link(const std::string& path);

/// A file opened for reading, with the file information of the open file itself (so what is
/// judged is what is read). Opening never blocks, whatever stands at the path; nothing is read yet.
class ReadableFile {
 public:
  static Result<ReadableFile> open(const std::string& path);
  ReadableFile(ReadableFile&& other) noexcept : fd_(other.fd_), info_(other.info_), regular_(other.regular_) {
    other.fd_ = -1;
  }
  ReadableFile& operator=(ReadableFile&&) = delete;
  ~ReadableFile();

  const EntryInfo& info() const { return info_; }
  bool regular() const { return regular_; }
  /// The open file's information taken anew (a second look after reading).
  Result<EntryInfo> look_again() const;
  /// The whole content of a regular file, refused (EFBIG) past `limit` bytes.
  Result<std::string> read_all(std::uint64_t limit);

 private:
  ReadableFile(int fd, EntryInfo info, bool regular) : fd_(fd), info_(info), regular_(regular) {}
  int fd_;
  EntryInfo info_;
  bool regular_;
};

/// Gives the path a write lands on: the path itself, or, when it is a symbolic link, the end of
/// its chain of links (which need not exist yet). Relative link texts count from the link's
/// folder; a chain of more than 40 links fails (ELOOP).
Result<std::string> final_link_target(const std::string& path);

/// Renames `from` to `to` unless something stands at `to` already (EEXIST then).
Status rename_no_replace(const std::string& from, const std::string& to);

struct DirEntry {
  std::string_view name;
  /// The listing cannot tell that the entry is no symbolic link (whose target may be missing).
  bool maybe_link = true;
};
/// Calls `each` with every entry of the folder in the listing's own order ("." and ".." left out);
/// entries that cannot be read are skipped. Fails only when the folder cannot be opened.
Status list_dir(const std::string& path, const std::function<void(const DirEntry& entry)>& each);

}  // namespace pliantora::platform
