#include "atomic_write.h"

#include <cerrno>

#include "path_rules.h"
#include "platform/sys_error.h"

namespace pliantora {

Status write_atomically(platform::FileOps& ops, const std::string& target, const std::string& temp,
                        std::string_view bytes) {
  auto created = ops.create_new(temp);
  if (!created) return created.err();
  int fd = created.value();

  // Replacing the target must not widen who may read it.
  if (auto mode = ops.permissions_of(target)) ops.set_permissions(fd, *mode);

  auto fail = [&](Err e) -> Status {
    ops.close(fd);
    ops.remove(temp);
    return e;
  };

  std::size_t done = 0;
  while (done < bytes.size()) {
    auto out = ops.write_some(fd, bytes.data() + done, bytes.size() - done);
    if (out.error == EINTR) continue;
    if (out.error != 0) return fail(platform::sys_error(out.error));
    if (out.written == 0) return fail(Err{"failed to write whole buffer"});
    done += out.written;
  }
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
