#include "save_project_atomic.h"

#include "lib/atomic_write.h"
#include "lib/path_rules.h"

namespace pliantora {

Result<Json> save_project_atomic(ArgReader& args, const CommandEnv& env) {
  auto path = args.string("path");
  if (!path) return path.err();
  auto contents = args.string("contents");
  if (!contents) return contents.err();
  auto saved = save_project_file(path.value(), contents.value(), env);
  if (!saved) return saved.err();
  return Json(nullptr);
}

Status save_project_file(const std::string& path, const std::string& contents, const CommandEnv& env) {
  // The size is judged on the bytes, before any parsing.
  if (contents.size() > kProjectFileLimit) return Err{"工程文件超过 20 MB"};

  {
    auto doc = read_json(contents);
    if (!doc) return doc.err();
    const Json& root = doc.value();
    auto format = root.is_object() ? root.find("format") : root.end();
    if (!root.is_object() || format == root.end() || !format->is_string() ||
        format->get_ref<const std::string&>() != "pliantora")
      return Err{"不是 Pliantora 工程"};
  }

  // Content errors always come before path errors.
  auto name = last_name(path);
  auto ext = name ? extension_of(name->name) : std::nullopt;
  if (!ext || *ext != "pliantora") return Err{"工程扩展名必须为 .pliantora"};

  if (!env.scope || !env.scope->can_write(path)) return Err{forbidden_path(path)};

  auto now = env.clock->nanos_since_epoch();
  if (!now) return Err{"second time provided was later than self"};
  // The stamp keeps the 100 ns unit of the Windows form of this file name.
  std::uint64_t stamp = *now / 100 * 100;
  // A link the user picked is saved through: its file changes, the link stays.
  auto place = write_place(path, name->end, stamp);
  if (!place) return place.err();
  return write_atomically(*env.files, place.value().target, place.value().temp, contents);
}

}  // namespace pliantora
