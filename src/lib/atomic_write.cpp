#include "atomic_write.h"

#include "path_rules.h"
#include "platform/fs.h"

namespace pliantora {

namespace {

Status replace_target(platform::FileOps& ops, const std::string& target, const std::string& temp) {
  if (auto renamed = ops.rename_replace(temp, target); !renamed) {
    ops.remove(temp);
    return renamed.err();
  }
  ops.flush_folder(std::string(parent_of(target)));
  return {};
}

}  // namespace

Result<WritePlace> write_place(const std::string& path, std::size_t name_end, std::uint64_t stamp) {
  std::string named = path.substr(0, name_end);
  auto file = platform::final_link_target(named);
  if (!file) return file.err();
  std::string temp = file.value() + "." + std::to_string(stamp) + ".tmp";
  if (file.value() == named) return WritePlace{path, std::move(temp)};
  return WritePlace{std::move(file.value()), std::move(temp)};
}

Status write_atomically(platform::FileOps& ops, const std::string& target, const std::string& temp,
                        std::string_view bytes, std::optional<unsigned> mode) {
  // Replacing the target must not widen who may read it.
  if (!mode) mode = ops.permissions_of(target);

  if (auto unnamed = ops.create_unnamed(std::string(parent_of(target)))) {
    int fd = unnamed.value();
    if (mode) ops.set_permissions(fd, *mode);
    Status done = platform::write_whole(ops, fd, bytes);
    if (done) done = ops.flush(fd);
    if (!done) {
      ops.close(fd);  // the file never had a name: closing it is all that is left to do
      return done;
    }
    Status linked = ops.link_unnamed(fd, temp);
    ops.close(fd);
    if (linked) return replace_target(ops, target, temp);
    // Not nameable here (no /proc, no right to link by descriptor, or the name is taken): the
    // named form below tells a taken name by its own error.
  }

  auto created = ops.create_new(temp);
  if (!created) return created.err();
  int fd = created.value();
  if (mode) ops.set_permissions(fd, *mode);

  auto fail = [&](Err e) -> Status {
    ops.close(fd);
    ops.remove(temp);
    return e;
  };

  if (auto written = platform::write_whole(ops, fd, bytes); !written) return fail(written.err());
  if (auto flushed = ops.flush(fd); !flushed) return fail(flushed.err());
  ops.close(fd);
  return replace_target(ops, target, temp);
}

}  // namespace pliantora
