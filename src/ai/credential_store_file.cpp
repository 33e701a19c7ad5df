#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "credential_store.h"
#include "lib/atomic_write.h"
#include "platform/private_folder.h"
#include "platform/sys_error.h"

namespace pliantora::ai {
namespace {

/// Far above any record a save writes (a key is at most 4,096 characters).
constexpr std::uint64_t kRecordLimit = 1 << 20;

/// The application's identifier, which also names the web view's data folder.
constexpr char kAppFolder[] = "com.pliantora.studio";

}  // namespace

Status FileCredentialStore::prepare() { return platform::ensure_private_folder(folder_); }

Status FileCredentialStore::save(std::string_view record) {
  // A fresh name per save; the record only ever sits in files of mode 0600.
  std::string temp = path() + "." + std::to_string(::getpid()) + "." + std::to_string(randombytes_random()) + ".tmp";
  return write_atomically(ops_, path(), temp, record, 0600);
}

Result<std::optional<Secret>> FileCredentialStore::load() {
  auto read = ops_.read_all(path(), kRecordLimit);
  if (!read) {
    if (read.err().code == ENOENT) return std::optional<Secret>();
    return read.err();
  }
  return std::optional<Secret>(Secret(std::move(read.value())));
}

Status FileCredentialStore::erase() {
  if (::unlink(path().c_str()) != 0 && errno != ENOENT) return platform::sys_error(errno);
  return {};
}

std::string default_credential_folder() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "") + "/.local/share";
  }
  return base + "/" + kAppFolder + "/AI";
}

}  // namespace pliantora::ai
