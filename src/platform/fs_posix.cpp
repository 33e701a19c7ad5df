#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs.h"
#include "sys_error.h"

namespace pliantora::platform {

Status create_dirs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  // Every prefix ending before a separator, then the whole path.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    if (path[i - 1] == '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0777) == 0) continue;
    int e = errno;
    if (e == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return sys_error(e);
  }
  return {};
}

Result<int> open_truncated(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return sys_error(errno);
  return fd;
}

void close_fd(int fd) { ::close(fd); }

Status write_file(const std::string& path, std::string_view bytes) {
  auto opened = open_truncated(path);
  if (!opened) return opened.err();
  int fd = opened.value();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return sys_error(e);
    }
    if (n == 0) {
      ::close(fd);
      return Err{"failed to write whole buffer"};
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

Result<EntryInfo> stat_entry(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return sys_error(errno);
  return EntryInfo{static_cast<std::uint64_t>(st.st_size), S_ISDIR(st.st_mode)};
}

Status list_dir(const std::string& path, const std::function<void(const DirEntry& entry)>& each) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return sys_error(errno);
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      // A listing that fails part way ends like one that is complete.
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    each(DirEntry{name, entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN});
  }
  ::closedir(dir);
  return {};
}

}  // namespace pliantora::platform
