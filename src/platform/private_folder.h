// A folder of ours in a place other users can write to (the temp folder) or in our data folder.
#pragma once

#include <string>

#include "result.h"

namespace pliantora::platform {

/// Creates `path` with every missing parent; the folder itself is made readable only by us. Fails
/// when it turns out to be something other than our own folder closed to everyone else (a
/// symbolic link or another user's folder planted in a shared temp folder).
Status ensure_private_folder(const std::string& path);

/// The system temporary folder: TMPDIR when it names an absolute folder, else /tmp.
std::string temp_folder();

}  // namespace pliantora::platform
