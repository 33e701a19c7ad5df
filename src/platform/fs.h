// Folder and whole-file operations with the user's form of system errors ("... (os error N)").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "result.h"

namespace pliantora::platform {

/// Creates the folder and every missing folder above it; an existing folder is no error.
Status create_dirs(const std::string& path);

/// Creates the file or empties it, then writes all bytes (interrupted writes are resumed).
Status write_file(const std::string& path, std::string_view bytes);

/// Creates the file or empties it and gives a descriptor open for writing; the caller closes it.
Result<int> open_truncated(const std::string& path);
void close_fd(int fd);

struct EntryInfo {
  std::uint64_t size = 0;
  bool folder = false;
};
/// File information of whatever stands at the path (a file or a folder).
Result<EntryInfo> stat_entry(const std::string& path);

struct DirEntry {
  std::string_view name;
  /// The listing cannot tell that the entry is no symbolic link (whose target may be missing).
  bool maybe_link = true;
};
/// Calls `each` with every entry of the folder in the listing's own order ("." and ".." left out);
/// entries that cannot be read are skipped. Fails only when the folder cannot be opened.
Status list_dir(const std::string& path, const std::function<void(const DirEntry& entry)>& each);

}  // namespace pliantora::platform
