#include "inbox.h"

#include <algorithm>
#include <initializer_list>
#include <cerrno>
#include <unordered_set>
#include <vector>

#include "bridge_folder.h"
#include "inbox_job.h"
#include "lib/utf8.h"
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

// Failures of the system that may clear by themselves; the job is read again at the next call.
bool passing_failure(int code) {
  switch (code) {
    case EMFILE:
    case ENFILE:
    case EIO:
    case ENOMEM:
    case EINTR:
    case EAGAIN:
    case EBUSY:
    case ENOBUFS:
    case ETIMEDOUT:
    case ESTALE:
      return true;
    default:
      return false;
  }
}

// A job that could not be opened: gone meanwhile, a passing failure, or refused for what stands
// there (a link leading nowhere or round in a loop, a file the user may not read, a socket).
JobRead open_failure(const std::string& path, Err e) {
  if (passing_failure(e.code)) return {{}, std::move(e), false};
  if (e.code == ENOENT) {
    auto link = platform::entry_is_link(path);
    if (!link) return {{}, std::nullopt, false, true};
    // Something else came in under its name meanwhile: read again at the next call.
    if (!link.value()) return {{}, std::move(e), false};
  }
  return {{}, std::move(e), true};
}

// What the user reads first of a refusal, and the words of the reader or the system behind it,
// which go into the reason file beside the job. The fixed texts stand as they are.
std::pair<std::string, std::string> refusal_texts(const Err& failure) {
  const std::string& text = failure.text;
  switch (failure.code) {
    case 0:
      break;
    case EISDIR:
      return {std::string(kFolderJobText), text};
    case ENOENT:
      return {std::string(kDanglingLinkText), text};
    case ELOOP:
      return {std::string(kLinkLoopText), text};
    case EACCES:
    case EPERM:
      return {std::string(kNoPermissionText), text};
    default:
      return {std::string(kCannotOpenText), text};
  }
  if (text == kTooLargeText || text == kNotAFileText || text == kInvalidUtf8Text || text == kIdMismatchText)
    return {text, ""};
  return {std::string(kNotJsonText), text};
}

// Whether the file changed so lately that its writer may not be done: within the settling time of
// the clock's now, either side (a clock set back far does not hold jobs up).
bool just_changed(std::uint64_t changed_ns, platform::Clock& clock) {
  auto now = clock.nanos_since_epoch();
  if (!now) return false;
  std::uint64_t apart = *now > changed_ns ? *now - changed_ns : changed_ns - *now;
  return apart < kSettleNanos;
}

// One sentence after another, the second made of `parts`: the first keeps a closing full stop of
// its own.
std::string then(const std::string& first, std::initializer_list<std::string_view> parts) {
  constexpr std::string_view stop = "。";
  std::string out = first;
  if (out.size() < stop.size() || out.compare(out.size() - stop.size(), stop.size(), stop) != 0) out += stop;
  for (std::string_view part : parts) out += part;
  return out;
}

}  // namespace

bool ReadRetries::expired(const std::string& path, std::optional<std::uint64_t> now) {
  if (!now) return true;
  std::lock_guard<std::mutex> hold(lock_);
  if (path_ != path || *now < since_) {
    path_ = path;
    since_ = *now;
  }
  return *now - since_ >= kReadRetryNanos;
}

void ReadRetries::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  path_.clear();
}

ReadRetries& read_retries() {
  static ReadRetries retries;
  return retries;
}

JobRead read_job_file(const std::string& path) {
  auto refused = [](Err e) { return JobRead{{}, std::move(e), true}; };
  auto file = platform::ReadableFile::open(path);
  if (!file) return open_failure(path, file.err());
  const platform::EntryInfo first = file.value().info();
  if (first.folder) return refused(platform::sys_error(EISDIR));
  if (!file.value().regular()) return refused(Err{std::string(kNotAFileText)});
  if (first.size > kJobLimit) return refused(Err{std::string(kTooLargeText)});
  auto bytes = file.value().read_all(kJobLimit);
  // The file may have grown past the limit while it was read.
  if (!bytes && bytes.err().code == EFBIG) return refused(Err{std::string(kTooLargeText)});
  if (!bytes) return {{}, bytes.err(), false};
  auto again = file.value().look_again();
  if (!again) return {{}, again.err(), false};
  // A writer still at work: what was read need not be the whole job.
  bool changed = again.value().size != first.size || again.value().changed_ns != first.changed_ns ||
                 bytes.value().size() != first.size;
  return {std::move(bytes.value()), std::nullopt, false, changed, again.value().changed_ns};
}

Result<std::string> set_aside_job(const std::string& folder, const std::string& stem, const std::string& shown,
                                  const std::string& reason) {
  const std::string inbox = join(folder, "inbox");
  const std::string job = stem + ".json";
  const std::string rejected = join(folder, kRejectedFolder);
  if (platform::create_private_dir(rejected)) {
    for (int n = 1; n <= 100; ++n) {
      std::string moved = n == 1 ? stem : stem + " (" + std::to_string(n) + ")";
      auto renamed = platform::rename_no_replace(join(inbox, job), join(rejected, moved + ".json"));
      if (renamed) {
        (void)platform::write_file(join(rejected, moved + ".txt"), reason);
        return then(shown, {"联动任务文件“", job, "”已移到“", join(rejected, moved + ".json"),
                            "”，原因写在同一文件夹的“", moved, ".txt”中；请在 Illustrator 中检查刀模后重新发送。"});
      }
      if (renamed.err().code != EEXIST && renamed.err().code != ENOTEMPTY) break;
    }
  }
  auto acknowledged = platform::write_file(join(inbox, stem + ".ack"), reason);
  if (!acknowledged) return acknowledged.err();
  return then(shown, {"联动任务文件“", job, "”无法移出收件箱，已标记为不再读取（原因写在“", join(inbox, stem + ".ack"),
                      "”中）；请在 Illustrator 中检查刀模后重新发送。"});
}

namespace {

// `next_job`; `waiting` tells that the first pending job stays first in line after a passing
// failure of its read.
Result<Json> first_pending_job(platform::Clock& clock, const JobReader& read, ReadRetries& retries, bool& waiting) {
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
    JobRead file = read(path);
    const bool passing = file.failure && !file.refused;
    // Not there yet (still being written) or any more: the jobs behind it come first.
    if (file.absent || (!file.failure && just_changed(file.changed_ns, clock))) continue;
    // A passing failure of the system moves nothing for a while; the user reads which job waits.
    waiting = passing;
    if (passing && !retries.expired(path, clock.nanos_since_epoch()))
      return Err{"联动任务文件“" + stem + ".json”" + std::string(kReadFailingText) + "：" + file.failure->text};
    Result<Json> job = file.failure ? Result<Json>(*file.failure) : check_job(file.bytes, stem);
    if (job) return job;
    auto [shown, detail] =
        passing ? std::pair{std::string(kReadKeepsFailingText), job.err().text} : refusal_texts(job.err());
    std::string reason = shown;
    if (!detail.empty()) reason.append("：").append(detail);
    auto told = set_aside_job(folder.value(), stem, shown, reason);
    // Where it could not be set aside, it is refused again at the next call.
    if (told) waiting = false;
    return Err{told ? told.value() : shown};
  }
  return Json(nullptr);
}

}  // namespace

Result<Json> next_job(platform::Clock& clock, const JobReader& read, ReadRetries& retries) {
  bool waiting = false;
  auto answer = first_pending_job(clock, read, retries, waiting);
  if (!waiting) retries.clear();
  return answer;
}

Result<Json> reject_job(const std::string& id, const std::string& reason) {
  auto folder = bridge_dir();
  if (!folder) return folder.err();
  const std::string inbox = join(folder.value(), "inbox");
  // Only a name the listing gives is a job: nothing else of the file system can be reached this way.
  const std::string wanted = join(inbox, id + ".json");
  bool listed = false;
  auto found = list_inbox_jobs(inbox, [&](const std::string& path) { listed = listed || path == wanted; });
  if (!found) return found.err();
  if (!listed || platform::stat_entry(join(inbox, id + ".ack"))) return Json(nullptr);
  auto told = set_aside_job(folder.value(), id, reason, reason);
  if (!told) return told.err();
  return Json(told.value());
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
