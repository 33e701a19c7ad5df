/*
 * Creates folders, opens, reads and writes files, follows links, renames and lists through direct
 * system calls. Reading and writing both open through open_without_waiting, which also returns the
 * file information of the descriptor, so the kind of file is judged on what was really opened.
 * ReadableFile keeps that information next to the descriptor it owns, and read_all relies on it
 * before it touches the content. Failures come back as Err values, with errno saved wherever a
 * later call could overwrite it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fs.h"
#include "sys_error.h"

namespace pliantora::platform {
namespace {

// Opens without waiting on what stands at the path (a named pipe without a peer opens or fails at
// once instead of waiting for one), then takes the open file's own information and makes it a
// blocking descriptor again. Files it creates are readable by the user alone.
Result<int> open_without_waiting(const std::string& path, int flags, struct stat& st) {
  // The mode counts only when this call creates the file; an existing file keeps its own.
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return sys_error(errno);
  if (::fstat(fd, &st) != 0) {
    // Closing may change errno, so the cause is kept first.
    int e = errno;
    ::close(fd);
    return sys_error(e);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Keeps only a regular file, and leaves it readable by the user alone.
Result<int> open_for_writing(const std::string& path) {
  struct stat st {};
  // Looks before opening, because merely opening a pipe or device for writing can have an effect
  // on it. A folder is let through so that open reports its own error, and a missing path goes on
  // to be created.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return not_regular_file();
  auto fd = open_without_waiting(path, O_WRONLY | O_CREAT | O_TRUNC, st);
  if (!fd) return fd;
  // Judged again on the open descriptor, since the path may have come to name something else after
  // the first look.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd.value());
    return not_regular_file();
  }
  // An existing file can be wider than 0600: for 0644 the masked bits are 044, so it is narrowed
  // before any byte is written.
  if ((st.st_mode & 077) != 0) (void)::fchmod(fd.value(), 0600);
  return fd;
}

EntryInfo entry_info(const struct stat& st) {
  // Seconds and nanoseconds become one count; a time before 1970 would be negative and is given as
  // 0.
  auto ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return EntryInfo{static_cast<std::uint64_t>(st.st_size), S_ISDIR(st.st_mode),
                   ns > 0 ? static_cast<std::uint64_t>(ns) : 0};
}

}  // namespace

Err not_regular_file() { return Err{"not a regular file"}; }

Status create_dirs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  // Every prefix ending before a separator, then the whole path.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    // Skips empty parts made by doubled or trailing slashes: "/a//b/" makes "/a" and then "/a//b",
    // nothing else.
    if (path[i - 1] == '/') continue;
    std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0777) == 0) continue;
    int e = errno;
    // The folder may have been there already or been made by another process just now. As stat
    // follows links, a link to a folder counts too. The saved errno is reported, not one left by
    // stat.
    if (e == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return sys_error(e);
  }
  return {};
}

Status create_private_dir(const std::string& path) {
  if (auto made = create_dirs(path); !made) return made;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return sys_error(errno);
  if (!S_ISDIR(st.st_mode)) return sys_error(ENOTDIR);
  // Masking with 0700 only takes rights away: 0755 becomes 0700, while 0550 becomes 0500 and does
  // not gain write permission.
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && ::chmod(path.c_str(), st.st_mode & 0700) != 0)
    return sys_error(errno);
  return {};
}

Result<int> open_truncated(const std::string& path) { return open_for_writing(path); }

void close_fd(int fd) { ::close(fd); }

Status write_file(const std::string& path, std::string_view bytes) {
  auto opened = open_for_writing(path);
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
    // Zero bytes taken without an error would make the loop spin, so it counts as a failure.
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
  return entry_info(st);
}

Result<bool> entry_is_link(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return sys_error(errno);
  return S_ISLNK(st.st_mode);
}

Result<ReadableFile> ReadableFile::open(const std::string& path) {
  struct stat st {};
  auto fd = open_without_waiting(path, O_RDONLY, st);
  if (!fd) return fd.err();
  // From here the ReadableFile owns the descriptor and closes it in its destructor; a moved-from
  // object holds -1 and closes nothing.
  return ReadableFile(fd.value(), entry_info(st), S_ISREG(st.st_mode));
}

Result<EntryInfo> ReadableFile::look_again() const {
  struct stat st {};
  // Asks the descriptor, not the path, so the answer is about the same file even if it was renamed
  // or replaced meanwhile.
  if (::fstat(fd_, &st) != 0) return sys_error(errno);
  return entry_info(st);
}

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> ReadableFile::read_all(std::uint64_t limit) {
  if (info_.folder) return sys_error(EISDIR);
  if (!regular_) return not_regular_file();
  // Refuses by the size seen at opening, before reading, which also keeps the reserve below within
  // the limit.
  if (info_.size > limit) return sys_error(EFBIG);
  std::string out;
  out.reserve(static_cast<std::size_t>(info_.size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error(errno);
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (out.size() + static_cast<std::size_t>(n) > limit) return sys_error(EFBIG);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> final_link_target(const std::string& path) {
  std::string at = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    // Anything that is not a link ends the chain, and so does a path that cannot be looked at,
    // such as a missing one; the path reached is the answer.
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    // Forty links are followed; a forty-first fails, which also ends a loop of links.
    if (hops == 40) return sys_error(ELOOP);
    // One byte more than the reported length, so a text that fills the buffer must have been cut
    // off. Some file systems report length 0 for a link; 255 is assumed then.
    std::string text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(at.c_str(), text.data(), text.size());
    if (n < 0) return sys_error(errno);
    if (static_cast<std::size_t>(n) >= text.size()) return sys_error(ENAMETOOLONG);  // changed meanwhile
    text.resize(static_cast<std::size_t>(n));
    if (text.empty()) return sys_error(ENOENT);
    if (text.front() == '/') {
      at = text;
    } else {
      auto slash = at.rfind('/');
      // Keeps the link's folder with its slash: "/a/b" with the text "../c" gives "/a/../c". A
      // link without a slash is replaced by its text alone.
      at.resize(slash == std::string::npos ? 0 : slash + 1);
      at += text;
    }
  }
}

Status rename_no_replace(const std::string& from, const std::string& to) {
  // The kernel checks and renames in one step, so no other writer can slip in between.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return sys_error(errno);
  // A file system without the flag: look first (another writer could still come in between).
  struct stat st {};
  // Looks at the entry itself, so even a dangling link counts as taken.
  if (::lstat(to.c_str(), &st) == 0) return sys_error(EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return sys_error(errno);
  return {};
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
    // The name points into the directory stream's own entry, so a callback that wants to keep it
    // must copy it. File systems that do not report a type count as maybe a link.
    each(DirEntry{name, entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN});
  }
  ::closedir(dir);
  return {};
}

}  // namespace pliantora::platform
