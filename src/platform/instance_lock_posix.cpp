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

namespace {

// A folder fit for the lock and the hand-over socket: a real folder (no link) of this user that no
// one else can write to. One that others can only read is closed again; one that others can write
// to, or another user's folder (planted where our name is predictable), is passed over.
bool usable_private_folder(const std::string& dir, bool may_close) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  if ((st.st_mode & 077) == 0) return true;
  if (!may_close || (st.st_mode & 022) != 0) return false;
  return ::chmod(dir.c_str(), 0700) == 0;
}

// Makes `dir` (parents with the usual mode, itself 0700) and judges it.
bool make_private_folder(const std::string& dir) {
  for (std::size_t i = dir.find('/', 1); i != std::string::npos; i = dir.find('/', i + 1))
    ::mkdir(dir.substr(0, i).c_str(), 0755);
  ::mkdir(dir.c_str(), 0700);
  return usable_private_folder(dir, true);
}

std::string absolute_env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v == '/' ? std::string(v) : std::string();
}

}  // namespace

Result<std::string> private_runtime_folder(const std::string& identifier) {
  // The session's own runtime folder, as the system made it; never changed here.
  if (std::string xdg = absolute_env("XDG_RUNTIME_DIR"); !xdg.empty() && usable_private_folder(xdg, false)) return xdg;
  std::string tmp = absolute_env("TMPDIR");
  std::string in_temp = (tmp.empty() ? "/tmp" : tmp) + "/" + identifier + "-" + std::to_string(::getuid());
  if (make_private_folder(in_temp)) return in_temp;
  // The temp folder's name was taken from us: a folder under the user's own cache folder.
  std::string cache = absolute_env("XDG_CACHE_HOME");
  if (cache.empty()) {
    std::string home = absolute_env("HOME");
    if (!home.empty()) cache = home + "/.cache";
  }
  if (!cache.empty()) {
    std::string in_cache = cache + "/" + identifier + "/run";
    if (make_private_folder(in_cache)) return in_cache;
  }
  return Err{"unsafe runtime folder: " + in_temp};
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
