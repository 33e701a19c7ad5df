#include "bridge/inbox.h"
#include "bridge_commands.h"

namespace pliantora {

Result<Json> bridge_next(ArgReader&, const CommandEnv&) { return bridge::next_job(); }

}  // namespace pliantora
