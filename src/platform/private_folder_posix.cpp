#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "private_folder.h"
#include "sys_error.h"

namespace pliantora::platform {

Status ensure_private_folder(const std::string& path) {
  if (path.empty()) return sys_error(ENOENT);
  // Parents first, with the usual mode; only the last folder is ours alone.
  for (std::size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1)) {
    std::string parent = path.substr(0, i);
    if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return sys_error(errno);
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return sys_error(errno);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return sys_error(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return sys_error(EACCES);
  // Our own folder made open by someone else's tool is closed again.
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return sys_error(errno);
  return {};
}

std::string temp_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = (tmp && *tmp == '/') ? tmp : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace pliantora::platform
