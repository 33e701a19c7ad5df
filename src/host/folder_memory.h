// The folder the host's file dialogs open in: the one the user last picked a file in, kept in the
// web profile's own folder (which the page cannot reach) so it outlives the run.
#pragma once

#include <QString>

#include <string>

namespace pliantora::host {

class FolderMemory {
 public:
  /// `file` keeps the folder; an empty name keeps nothing beyond the run.
  explicit FolderMemory(std::string file) : file_(std::move(file)) {}

  /// The last folder while it still exists, else Documents (or home without one).
  QString start_folder() const;
  /// Remembers the folder that holds the picked file `path`.
  void remember(const QString& path);

 private:
  std::string file_;
  QString last_;  // this run's, when the file cannot be written
};

}  // namespace pliantora::host
