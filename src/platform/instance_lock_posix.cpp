#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "instance_lock.h"
#include "sys_error.h"

namespace pliantora::platform {

Result<std::string> private_runtime_folder(const std::string& identifier) {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/') return std::string(xdg);
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && *tmp == '/') ? tmp : "/tmp";
  std::string dir = base + "/" + identifier + "-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return sys_error(errno);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return sys_error(errno);
  // Another user could have planted this folder in a shared temp folder to catch our socket.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return Err{"unsafe runtime folder: " + dir};
  return dir;
}

Result<std::unique_ptr<InstanceLock>> InstanceLock::acquire(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return sys_error(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::unique_ptr<InstanceLock>(new InstanceLock(fd, State::Owner));
  int e = errno;
  ::close(fd);
  if (e == EWOULDBLOCK) return std::unique_ptr<InstanceLock>(new InstanceLock(-1, State::HeldElsewhere));
  return sys_error(e);
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

long peer_user_id(int socket_fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  return static_cast<long>(cred.uid);
}

long current_user_id() { return static_cast<long>(::getuid()); }

}  // namespace pliantora::platform
