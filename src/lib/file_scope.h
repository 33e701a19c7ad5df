// The paths the user picked in the host's own open and save dialogs during this run. File access
// from the page is limited to them, compared as exact texts: "/a/b" admits neither "/a/b.x" nor
// "/a/c/../b", and relative paths are never admitted.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pliantora {

class FileScope {
 public:
  void allow_read(const std::string& path);
  /// A save-dialog path; `extensions` are the dialog's filter extensions. The page appends the
  /// extension to a picked name that lacks it, so that form is admitted as well.
  void allow_write(const std::string& path, const std::vector<std::string>& extensions = {});

  bool can_read(std::string_view path) const;
  bool can_write(std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> readable_;
  std::set<std::string, std::less<>> writable_;
};

/// The host's refusal of a path outside the scope.
std::string forbidden_path(std::string_view path);

}  // namespace pliantora
