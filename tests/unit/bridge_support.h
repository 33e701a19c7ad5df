// Helpers of the bridge tests: environment variables set for one test, a stand-in
// "powershell.exe" first on PATH, and a bridge folder under a scratch LOCALAPPDATA.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge_folder.h"
#include "test_support.h"

namespace pliantora::testing {

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

/// A scratch LOCALAPPDATA and, on request, a "powershell.exe" shell script first on PATH. The
/// script's arguments are recorded one per line in args.txt.
class BridgeSandbox {
 public:
  ScratchDir root;
  EnvGuard env;
  std::string local = root / "local app data";
  std::string bin = root / "bin";
  std::string folder = local + "/Pliantora/IllustratorBridge";
  std::string inbox = folder + "/inbox";
  std::string args_file = root / "args.txt";

  BridgeSandbox() {
    ::mkdir(local.c_str(), 0777);
    ::mkdir(bin.c_str(), 0777);
    env.set("LOCALAPPDATA", local);
    const char* path = std::getenv("PATH");
    env.set("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
  }

  /// The stand-in: records its arguments, then runs `body` (POSIX shell).
  void standin(const std::string& body) const {
    std::string script =
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args_file + "'\n" + body + "\n";
    write_bytes(bin + "/powershell.exe", script);
    ::chmod((bin + "/powershell.exe").c_str(), 0755);
  }

  std::vector<std::string> recorded_args() const {
    std::vector<std::string> out;
    std::string all = read_bytes(args_file), line;
    for (char c : all) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return out;
  }

  /// Prepares the folder the way the program does, so inbox tests start from it.
  void prepare() const { (void)bridge::ensure_bridge_files(); }
};

/// The inbox's clock: the system's two seconds on, so jobs just written have settled, or `fixed`.
class InboxClock : public platform::Clock {
 public:
  std::optional<std::uint64_t> fixed;
  std::optional<std::uint64_t> nanos_since_epoch() override {
    if (fixed) return fixed;
    auto now = platform::system_clock().nanos_since_epoch();
    return now ? std::optional<std::uint64_t>(*now + 2'000'000'000) : std::nullopt;
  }
};

/// When the entry at `path` last changed, as the inbox judges it (its status change time).
inline std::uint64_t changed_ns(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(st.st_ctim.tv_nsec);
}

/// A clock that gives the listed stamps one after another, then the last one again.
class SteppingClock : public platform::Clock {
 public:
  std::vector<std::optional<std::uint64_t>> stamps;
  std::size_t next = 0;
  explicit SteppingClock(std::vector<std::optional<std::uint64_t>> s) : stamps(std::move(s)) {}
  std::optional<std::uint64_t> nanos_since_epoch() override {
    auto v = stamps[std::min(next, stamps.size() - 1)];
    ++next;
    return v;
  }
};

}  // namespace pliantora::testing
