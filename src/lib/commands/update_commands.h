// check_update, prepare_update {version, sha256} and install_update {version}: the three steps
// the page's update section calls, one press at a time.
#pragma once

#include "lib/command_call.h"
#include "lib/command_env.h"

namespace pliantora {

/// null (nothing newer) or the offer {"version","size","sha256"}.
Result<Json> check_update(ArgReader& args, const CommandEnv& env);

/// null once the offered installer is downloaded, verified and held in the slot.
Result<Json> prepare_update(ArgReader& args, const CommandEnv& env);

/// Answers only failures: a started installer ends the process.
Result<Json> install_update(ArgReader& args, const CommandEnv& env);

}  // namespace pliantora
