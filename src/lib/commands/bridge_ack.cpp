#include "bridge/inbox.h"
#include "bridge_commands.h"

namespace pliantora {

Result<Json> bridge_ack(ArgReader& args, const CommandEnv&) {
  // Both arguments are read before the identifier is judged.
  auto id = args.string("id");
  if (!id) return id.err();
  auto status = args.string("status");
  if (!status) return status.err();
  if (auto written = bridge::acknowledge_job(id.value(), status.value()); !written) return written.err();
  return Json(nullptr);
}

}  // namespace pliantora
