// What command bodies reach outside their arguments. Everything here outlives every task.
#pragma once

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
  const FileScope* scope = nullptr;
  ManagedState* state = nullptr;
  /// Limits and launcher of the AI service runner; null: the system's.
  const ai::RunnerOptions* ai = nullptr;
};

}  // namespace pliantora
