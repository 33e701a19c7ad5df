// Helpers shared by the unit tests: a scratch folder and file operations that fail on request.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "lib/command_call.h"
#include "lib/utf8.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/sys_error.h"

namespace pliantora::testing {

/// Sets or clears variables and puts the old values back at the end of the scope.
class EnvGuard {
 public:
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void clear(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/pliantora-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  /// Names of the entries, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string path_;
};

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

/// The system's operations, with chosen steps made to fail.
class FaultyFileOps : public platform::FileOps {
 public:
  FileOps& real = platform::system_file_ops();
  int fail_write_after_bytes = -1;  ///< fail once this many bytes are written (errno below)
  int write_errno = ENOSPC;
  bool zero_write = false;   ///< a write takes no byte
  int interrupt_writes = 0;  ///< first N writes are interrupted
  int write_chunk = 0;       ///< at most this many bytes per write (0: all)
  int flush_errno = 0;
  int rename_errno = 0;
  bool no_unnamed = false;  ///< the file system has no unnamed files
  std::size_t written = 0;
  std::vector<std::string> removed;

  Result<int> create_new(const std::string& path) override { return real.create_new(path); }
  Result<int> create_unnamed(const std::string& dir) override {
    if (no_unnamed) return platform::sys_error(EOPNOTSUPP);
    return real.create_unnamed(dir);
  }
  Status link_unnamed(int fd, const std::string& path) override { return real.link_unnamed(fd, path); }
  platform::WriteOutcome write_some(int fd, const char* data, std::size_t size) override {
    if (interrupt_writes > 0) {
      --interrupt_writes;
      return {0, EINTR};
    }
    if (zero_write) return {0, 0};
    if (fail_write_after_bytes >= 0 && written >= static_cast<std::size_t>(fail_write_after_bytes))
      return {0, write_errno};
    if (write_chunk > 0) size = std::min<std::size_t>(size, static_cast<std::size_t>(write_chunk));
    if (fail_write_after_bytes >= 0)
      size = std::min<std::size_t>(size, static_cast<std::size_t>(fail_write_after_bytes) - written);
    auto out = real.write_some(fd, data, size);
    written += out.written;
    return out;
  }
  Status flush(int fd) override {
    if (flush_errno) return platform::sys_error(flush_errno);
    return real.flush(fd);
  }
  void close(int fd) override { real.close(fd); }
  Status rename_replace(const std::string& from, const std::string& to) override {
    if (rename_errno) return platform::sys_error(rename_errno);
    return real.rename_replace(from, to);
  }
  void remove(const std::string& path) override {
    removed.push_back(path);
    real.remove(path);
  }
  std::optional<unsigned> permissions_of(const std::string& path) override { return real.permissions_of(path); }
  void set_permissions(int fd, unsigned mode) override { real.set_permissions(fd, mode); }
  void flush_folder(const std::string& dir) override { real.flush_folder(dir); }
  Result<std::string> read_all(const std::string& path, std::uint64_t limit) override {
    return real.read_all(path, limit);
  }
};

class FixedClock : public platform::Clock {
 public:
  std::optional<std::uint64_t> now;
  explicit FixedClock(std::optional<std::uint64_t> n) : now(n) {}
  std::optional<std::uint64_t> nanos_since_epoch() override { return now; }
};

/// Collects the answer of one call, waiting for it when a task gives it.
class AnswerProbe {
 public:
  Answer answer() {
    return Answer([this](bool ok, std::string json) {
      std::lock_guard lock(m_);
      ok_ = ok;
      json_ = std::move(json);
      ++count_;
      cv_.notify_all();
    });
  }
  /// (ok, JSON text), or nothing after 10 s.
  std::optional<std::pair<bool, std::string>> wait() {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ > 0; })) return std::nullopt;
    return std::make_pair(ok_, json_);
  }
  int count() {
    std::lock_guard lock(m_);
    return count_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool ok_ = false;
  std::string json_;
  int count_ = 0;
};

/// Case names of a parametrised suite: each parameter's `label`, a name written for the case.
struct ByLabel {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    return info.param.label;
  }
};

/// `bytes` quoted for test output (see quote_bytes), a long text cut with its size told.
inline std::string printable(std::string_view bytes, std::size_t keep = 48) {
  if (bytes.size() <= keep) return quote_bytes(bytes);
  return quote_bytes(bytes.substr(0, keep)) + "... (" + std::to_string(bytes.size()) + " bytes)";
}

}  // namespace pliantora::testing
