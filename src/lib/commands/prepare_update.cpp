#include "lib/prepared_update.h"
#include "update_commands.h"
#include "updates/minisign.h"
#include "updates/update_client.h"
#include "updates/validate.h"

namespace pliantora {
namespace {

constexpr const char* kWithdrawn = "此更新已不可用，请重新检查";
constexpr const char* kChanged = "发布版本已变化，请重新检查";
constexpr const char* kSizeOrDigest = "安装包大小或 SHA-256 校验失败";

}  // namespace

Result<Json> prepare_update(ArgReader& args, const CommandEnv& env) {
  auto prepared = env.state->get<PreparedUpdate>();
  auto version = args.string("version");
  if (!version) return version.err();
  auto sha256 = args.string("sha256");
  if (!sha256) return sha256.err();

  // Nothing the page sent is trusted beyond these two texts: the release is looked up afresh.
  auto found = updates::check_for_release(env);
  if (!found) return found.err();
  if (!found.value()) return Err{kWithdrawn};
  updates::AvailableRelease release = std::move(*found.value());
  auto check = updates::validate_windows_release(release);
  if (!check) return check.err();
  if (check->version != version.value() || check->sha256 != sha256.value()) return Err{kChanged};

  // The download stops as soon as it passes the manifest's size, which answers like a wrong size.
  auto bytes = updates::download_installer(release, check->size, kSizeOrDigest);
  if (!bytes) return bytes.err();
  if (bytes->size() != check->size) return Err{kSizeOrDigest};
  if (updates::sha256_hex(bytes.value()) != check->sha256) return Err{kSizeOrDigest};

  if (auto stored = prepared->store({std::move(release), std::move(bytes.value())}); !stored) return stored.err();
  return Json(nullptr);
}

}  // namespace pliantora
