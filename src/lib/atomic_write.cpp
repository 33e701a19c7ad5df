#include "atomic_write.h"

#include "path_rules.h"

namespace pliantora {

Status write_atomically(platform::FileOps& ops, const std::string& target, const std::string& temp,
                        std::string_view bytes, std::optional<unsigned> mode) {
  auto created = ops.create_new(temp);
  if (!created) return created.err();
  int fd = created.value();

  // Replacing the target must not widen who may read it.
  if (!mode) mode = ops.permissions_of(target);
  if (mode) ops.set_permissions(fd, *mode);

  auto fail = [&](Err e) -> Status {
    ops.close(fd);
    ops.remove(temp);
    return e;
  };

  if (auto written = platform::write_whole(ops, fd, bytes); !written) return fail(written.err());
  if (auto flushed = ops.flush(fd); !flushed) return fail(flushed.err());
  ops.close(fd);

  if (auto renamed = ops.rename_replace(temp, target); !renamed) {
    ops.remove(temp);
    return renamed.err();
  }
  ops.flush_folder(std::string(parent_of(target)));
  return {};
}

}  // namespace pliantora
