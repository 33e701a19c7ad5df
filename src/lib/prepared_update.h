// The prepared update slot: a lock around an optional downloaded and verified installer. Start-up
// files it empty; the update commands fill it and take it out.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace pliantora {

struct PreparedInstaller {
  std::string version;
  std::string path;
};

struct PreparedUpdate {
  std::mutex lock;
  std::optional<PreparedInstaller> prepared;
};

}  // namespace pliantora
