// POSIX form of the file operations.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_ops.h"
#include "fs.h"
#include "sys_error.h"

namespace pliantora::platform {
namespace {

// The object holds no state and no descriptor, so a caller must close what it opened here. Methods
// that return a Result or Status turn errno into an Err; close, remove, set_permissions and
// flush_folder drop their failures, and write_some hands back the bare errno so that write_whole
// can decide whether to go on.
class PosixFileOps final : public FileOps {
 public:
  Result<int> create_new(const std::string& path) override {
    // O_EXCL makes this fail with EEXIST when anything stands at the path, even a dangling
    // symbolic link, so existing content is never touched. The umask narrows 0666.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return sys_error(errno);
    return fd;
  }

  Result<int> create_unnamed(const std::string& dir) override {
    // The file has no name and vanishes once its last descriptor closes, unless link_unnamed names
    // it first. Adding O_EXCL here would forbid that later link.
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return sys_error(errno);
    return fd;
  }

  Status link_unnamed(int fd, const std::string& path) override {
    // Through the descriptor's entry in /proc (any user), else by the descriptor itself (needs
    // the right to search for files by descriptor).
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    // The /proc entry is a symbolic link, so it must be followed to reach the open file itself.
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
    // A taken name is a final answer, as linking never replaces; any other error leads to the
    // second way.
    if (errno == EEXIST) return sys_error(errno);
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return {};
    return sys_error(errno);
  }

  WriteOutcome write_some(int fd, const char* data, std::size_t size) override {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) return {0, errno};
    return {static_cast<std::size_t>(n), 0};
  }

  Status flush(int fd) override {
    if (::fsync(fd) != 0) return sys_error(errno);
    return {};
  }

  void close(int fd) override { ::close(fd); }

  Status rename_replace(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return sys_error(errno);
    return {};
  }

  void remove(const std::string& path) override { ::unlink(path.c_str()); }

  std::optional<unsigned> permissions_of(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Only the nine permission bits are kept; set-user-id, set-group-id and sticky bits are
    // dropped.
    return static_cast<unsigned>(st.st_mode & 0777);
  }

  void set_permissions(int fd, unsigned mode) override { (void)::fchmod(fd, mode); }

  void flush_folder(const std::string& dir) override {
    // Syncing the folder makes a new or renamed entry in it last through a crash, which syncing
    // the file alone need not do.
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
  }

  Result<std::string> read_all(const std::string& path, std::uint64_t limit) override {
    auto file = ReadableFile::open(path);
    if (!file) return file.err();
    return file.value().read_all(limit);
  }
};

}  // namespace

Status write_whole(FileOps& ops, int fd, std::string_view bytes) {
  std::size_t done = 0;
  // A short write moves the start: if 4 of 10 bytes are taken, the next call offers the 6 left.
  // Empty input succeeds without a call.
  while (done < bytes.size()) {
    auto out = ops.write_some(fd, bytes.data() + done, bytes.size() - done);
    if (out.error == EINTR) continue;
    if (out.error != 0) return sys_error(out.error);
    // No progress and no error would otherwise repeat forever.
    if (out.written == 0) return Err{"failed to write whole buffer"};
    done += out.written;
  }
  return {};
}

FileOps& system_file_ops() {
  static PosixFileOps ops;
  return ops;
}

}  // namespace pliantora::platform
