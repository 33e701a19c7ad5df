// ai_service {request}: one request of the page to the AI service, answered with the service's
// reply or an error text. The request is never looked into, logged or kept.
#pragma once

#include "lib/command_call.h"
#include "lib/command_env.h"

namespace pliantora {

inline constexpr std::size_t kAiRequestLimit = 4'000'000;

Result<Json> ai_service(ArgReader& args, const CommandEnv& env);

}  // namespace pliantora
