// What command bodies reach outside their arguments. Every task holds a copy, so what it shares
// lives as long as the longest task: a detached task may still run after the application is gone.
#pragma once

#include <memory>

#include "file_scope.h"
#include "managed_state.h"
#include "platform/clock.h"
#include "platform/file_ops.h"

namespace pliantora {

namespace ai {
struct RunnerOptions;
}

struct CommandEnv {
  platform::FileOps* files = &platform::system_file_ops();
  platform::Clock* clock = &platform::system_clock();
  std::shared_ptr<const FileScope> scope;
  std::shared_ptr<ManagedState> state;
  /// Limits and launcher of the AI service runner; null: the system's.
  const ai::RunnerOptions* ai = nullptr;
};

}  // namespace pliantora
