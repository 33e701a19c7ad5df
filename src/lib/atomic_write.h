// Writing a file so that its target never holds a partial text: the bytes go into a file beside
// it, are flushed to disk, and that file is then renamed over the target. Where the file system
// allows, the file has no name until it is complete (it is named and renamed at once), so a
// process killed while writing leaves nothing behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_ops.h"
#include "platform/result.h"

namespace pliantora {

/// `temp` must not exist; it is created new (named only once written, where unnamed files exist)
/// and removed again after a failed write, flush or rename. A file of that name this call did not
/// create is never removed. Folders are never created.
/// The new file takes `mode` when given, else the mode of the target it replaces.
Status write_atomically(platform::FileOps& ops, const std::string& target, const std::string& temp,
                        std::string_view bytes, std::optional<unsigned> mode = std::nullopt);

/// Where a write to the user's `path` lands: the path itself, or, for a symbolic link, the file at
/// the end of its links, which is replaced while the link stays. The temporary file lies beside
/// that file and is named after it: its name, a dot, `stamp` and ".tmp". `name_end` is where the
/// path's last name ends in the text (trailing separators after it are kept on the target).
struct WritePlace {
  std::string target, temp;
};
Result<WritePlace> write_place(const std::string& path, std::size_t name_end, std::uint64_t stamp);

}  // namespace pliantora
