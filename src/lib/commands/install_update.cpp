#include "lib/prepared_update.h"
#include "update_commands.h"
#include "updates/update_client.h"

namespace pliantora {
namespace {

constexpr const char* kNothingPrepared = "请重新下载更新";
constexpr const char* kVersionChanged = "待安装版本已变化，请重新检查";

}  // namespace

Result<Json> install_update(ArgReader& args, const CommandEnv& env) {
  auto prepared = env.state->get<PreparedUpdate>();
  auto version = args.string("version");
  if (!version) return version.err();

  // Whatever happens from here on, the slot stays empty: a taken installer is never put back.
  auto taken = prepared->take();
  if (!taken) return taken.err();
  if (!taken.value()) return Err{kNothingPrepared};
  PreparedInstaller installer = std::move(*taken.value());
  if (installer.release.version != version.value()) return Err{kVersionChanged};
  if (auto ok = updates::verify_installer(installer.release, installer.bytes); !ok) return ok.err();
  // Returns only when the installer could not be started.
  return updates::install_release(installer.release, std::move(installer.bytes)).err();
}

}  // namespace pliantora
