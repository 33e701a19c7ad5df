#include "inbox.h"

#include <algorithm>
#include <cerrno>
#include <unordered_set>
#include <vector>

#include "bridge_folder.h"
#include "inbox_job.h"
#include "platform/fs.h"
#include "platform/sys_error.h"

namespace pliantora::bridge {

std::optional<std::string_view> name_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

Status list_inbox_jobs(const std::string& inbox, const std::function<void(std::string path)>& each,
                       const std::function<void(std::string_view name)>& each_ack) {
  return platform::list_dir(inbox, [&](const platform::DirEntry& entry) {
    auto ext = name_extension(entry.name);
    if (ext == "json")
      each(join(inbox, entry.name));
    else if (each_ack && ext == "ack" && !entry.maybe_link)
      each_ack(entry.name);
  });
}

namespace {

// The job of one path: read only when it is a regular file small enough, judged on the open file
// (opening never waits on a named pipe), then its content checked.
Result<Json> read_job(const std::string& path, std::string_view stem) {
  auto file = platform::ReadableFile::open(path);
  if (!file) return file.err();
  if (file.value().info().folder) return platform::sys_error(EISDIR);
  if (!file.value().regular()) return Err{std::string(kNotAFileText)};
  if (file.value().info().size > kJobLimit) return Err{"联动任务超过20MB"};
  auto bytes = file.value().read_all(kJobLimit);
  if (!bytes) return bytes.err();
  return check_job(bytes.value(), stem);
}

// Takes a refused job off the queue where the user finds it: "rejected/<stem>.json" beside the
// inbox (a name taken there gets " (2)", " (3)", ...) with the reason in "<that stem>.txt".
// Where it cannot be moved, an acknowledgement holding the reason takes it off the queue instead;
// where that fails too, it stays and is refused again at the next call.
void set_aside(const std::string& folder, const std::string& inbox, const std::string& stem,
               const std::string& reason) {
  std::string rejected = join(folder, kRejectedFolder);
  if (platform::create_private_dir(rejected)) {
    for (int n = 1; n <= 100; ++n) {
      std::string moved = n == 1 ? stem : stem + " (" + std::to_string(n) + ")";
      auto renamed = platform::rename_no_replace(join(inbox, stem + ".json"), join(rejected, moved + ".json"));
      if (renamed) {
        (void)platform::write_file(join(rejected, moved + ".txt"), reason);
        return;
      }
      if (renamed.err().code != EEXIST && renamed.err().code != ENOTEMPTY) break;
    }
  }
  (void)platform::write_file(join(inbox, stem + ".ack"), reason);
}

}  // namespace

Result<Json> next_job() {
  auto folder = bridge_dir();
  if (!folder) return folder.err();
  std::string inbox = join(folder.value(), "inbox");
  // One listing gives the jobs and the acknowledgements that certainly stand there; only the
  // others are asked for their file information (an acknowledgement may have come meanwhile).
  std::vector<std::string> jobs;
  std::unordered_set<std::string> acks;
  auto listed = list_inbox_jobs(
      inbox, [&](std::string path) { jobs.push_back(std::move(path)); },
      [&](std::string_view name) { acks.emplace(name); });
  if (!listed) return listed.err();
  // Byte order of the UTF-8 names: capitals first, no numeric comparison.
  std::sort(jobs.begin(), jobs.end());
  for (const auto& path : jobs) {
    std::string stem = path.substr(inbox.size() + 1, path.size() - inbox.size() - 1 - 5);
    std::string ack = stem + ".ack";
    if (acks.count(ack) || platform::stat_entry(join(inbox, ack))) continue;
    auto job = read_job(path, stem);
    // A job that vanished meanwhile has nothing left to set aside.
    if (!job && job.err().code != ENOENT) set_aside(folder.value(), inbox, stem, job.error());
    return job;
  }
  return Json(nullptr);
}

bool valid_job_id(std::string_view id) {
  if (id.empty() || id.size() > 100) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

Status acknowledge_job(const std::string& id, std::string_view status) {
  if (!valid_job_id(id)) return Err{"任务ID无效"};
  auto folder = bridge_dir();
  if (!folder) return folder.err();
  return platform::write_file(join(join(folder.value(), "inbox"), id + ".ack"), status);
}

}  // namespace pliantora::bridge
