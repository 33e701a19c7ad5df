#include "folder_memory.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "lib/atomic_write.h"
#include "lib/path_rules.h"
#include "lib/utf8.h"
#include "platform/clock.h"
#include "platform/file_ops.h"

namespace pliantora::host {
namespace {

// A folder path is far shorter; anything longer is not ours.
constexpr std::uint64_t kLimit = std::uint64_t{64} * 1024;

QString usable(const QString& folder) {
  if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || !QFileInfo(folder).isDir()) return {};
  return folder;
}

}  // namespace

QString FolderMemory::start_folder() const {
  QString folder = last_;
  if (folder.isEmpty() && !file_.empty()) {
    auto bytes = platform::system_file_ops().read_all(file_, kLimit);
    if (bytes && utf8_valid(bytes.value())) folder = QString::fromStdString(bytes.value());
  }
  if (QString ok = usable(folder); !ok.isEmpty()) return ok;
  QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return QDir(docs).exists() ? docs : QDir::homePath();
}

void FolderMemory::remember(const QString& path) {
  QString folder = QFileInfo(path).absolutePath();
  if (usable(folder).isEmpty()) return;
  last_ = folder;
  if (file_.empty()) return;
  std::string dir(parent_of(file_));
  if (!dir.empty()) QDir().mkpath(QString::fromStdString(dir));
  auto now = platform::system_clock().nanos_since_epoch().value_or(0);
  // Best effort: a folder that cannot be kept only means the next run starts in Documents.
  (void)write_atomically(platform::system_file_ops(), file_, file_ + "." + std::to_string(now) + ".tmp",
                         folder.toStdString());
}

}  // namespace pliantora::host
