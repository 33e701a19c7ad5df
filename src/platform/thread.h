// A short-lived thread with a chosen stack size and name, joined before the call returns.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "result.h"

namespace pliantora::platform {

/// Runs `job` on a new thread and waits for it. Fails only when the thread cannot be created.
Status run_on_new_thread(const std::string& name, std::size_t stack_bytes, std::function<void()> job);

}  // namespace pliantora::platform
