// Writing a file so that its target never holds a partial text: a new temporary file beside it,
// written in full, flushed to disk, then renamed over the target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_ops.h"
#include "platform/result.h"

namespace pliantora {

/// `temp` must not exist; it is created new and removed again after a failed write, flush or
/// rename. A file of that name this call did not create is never removed. Folders are never created.
/// The new file takes `mode` when given, else the mode of the target it replaces.
Status write_atomically(platform::FileOps& ops, const std::string& target, const std::string& temp,
                        std::string_view bytes, std::optional<unsigned> mode = std::nullopt);

}  // namespace pliantora
