// The inbox of jobs from Illustrator: listing, the first pending job, acknowledgements.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "platform/clock.h"
#include "platform/result.h"

namespace pliantora::bridge {

inline constexpr std::uint64_t kJobLimit = 20'000'000;
/// Where refused jobs go: a folder beside the inbox.
inline constexpr std::string_view kRejectedFolder = "rejected";
/// A job that is neither a regular file nor a folder (a named pipe, a device).
inline constexpr std::string_view kNotAFileText = "联动任务不是普通文件";
inline constexpr std::string_view kTooLargeText = "联动任务超过20MB";
/// A folder named like a job.
inline constexpr std::string_view kFolderJobText = "联动任务是文件夹，不是任务文件";
/// A job whose text the JSON reader refuses; the reader's words go into the reason file.
inline constexpr std::string_view kNotJsonText = "联动任务不是有效的 JSON 文本";
/// Jobs that cannot be opened as regular files; the system's words go into the reason file.
inline constexpr std::string_view kDanglingLinkText = "联动任务是链接，但它指向的文件不存在";
inline constexpr std::string_view kLinkLoopText = "联动任务是循环的链接，无法打开";
inline constexpr std::string_view kNoPermissionText = "没有读取联动任务文件的权限";
inline constexpr std::string_view kCannotOpenText = "联动任务无法作为普通文件打开";
/// A job's file read less than this long after it last changed may still be being written.
inline constexpr std::uint64_t kSettleNanos = 1'000'000'000;
/// How long a job whose read keeps failing for a passing reason holds the jobs behind it.
inline constexpr std::uint64_t kReadRetryNanos = 30'000'000'000;
/// Leads the system's words while such a job is still tried again, after its file's name.
inline constexpr std::string_view kReadFailingText = "暂时无法读取，稍后自动重试";
/// A job set aside because its read kept failing; the system's words go into the reason file.
inline constexpr std::string_view kReadKeepsFailingText = "联动任务文件反复读取失败，可能是磁盘或系统的读写错误";

/// Text after the name's last ".", unless that dot is the name's first character (or there is
/// none): then the name has no extension.
std::optional<std::string_view> name_extension(std::string_view name);

/// Calls `each` with the full path of every entry of the listing whose extension is exactly
/// "json", in the listing's own order; the entry's kind is not looked at, unreadable entries are
/// skipped. `each_ack`, when given, gets from the same listing the name of every "ack" entry that
/// certainly stands there (no symbolic link). Fails only when the folder cannot be opened.
Status list_inbox_jobs(const std::string& inbox, const std::function<void(std::string path)>& each,
                       const std::function<void(std::string_view name)>& each_ack = nullptr);

/// What reading one job's file gave: its bytes, or the failure. `refused` tells a fault of the job
/// itself (a folder, no regular file, a link that leads nowhere, no permission, over the limit)
/// from a passing failure of the system (too many open files, an I/O error), after which the job
/// stays pending and is read again. `absent`: the file is not (or no longer) there to be read: it
/// changed while it was read, or it vanished meanwhile.
struct JobRead {
  std::string bytes;
  std::optional<Err> failure;
  bool refused = false;
  bool absent = false;
  /// When the bytes read last changed (`EntryInfo::changed_ns`).
  std::uint64_t changed_ns = 0;
};
using JobReader = std::function<JobRead(const std::string& path)>;

/// Since when the read of the first pending job has failed for a passing reason, by the inbox's
/// clock, so that such a job holds the jobs behind it for `kReadRetryNanos` only. Only a wait
/// that every call since has continued counts. The program keeps one (`read_retries`); it forgets
/// across runs, which only restarts the wait.
class ReadRetries {
 public:
  /// The job at `path` failed again at `now`: whether it has failed for the whole bound. The bound
  /// counts from its first failure since it last read; a clock set back starts it again, and
  /// without a clock nothing holds the job.
  bool expired(const std::string& path, std::optional<std::uint64_t> now);
  /// No job waits any more (one read, went, or was set aside): the next failure starts the bound.
  void clear();

 private:
  std::mutex lock_;
  std::string path_;
  std::uint64_t since_ = 0;
};

ReadRetries& read_retries();

/// Reads a job's file: only a regular file of at most 20,000,000 bytes, judged on the open file
/// (opening never waits on a named pipe), and looked at again once it is read.
JobRead read_job_file(const std::string& path);

/// The first job in byte order of its path with no "<stem>.ack" beside it, parsed and checked;
/// null when every job is acknowledged or there is none. A job refused for what it is or holds is
/// answered once and set aside (`set_aside_job`), so the jobs behind it open from the next call on;
/// the answer then names the job's file and where it went. A passing failure of the system moves
/// nothing: the same job is tried again at the next calls, until it has failed for
/// `kReadRetryNanos` by `clock` (`retries`); then it is set aside too. A job that `clock` finds
/// changed within `kSettleNanos`, or that changed while it was read, has not arrived yet: a program
/// copying it in may still be writing it, and the jobs behind it are looked at.
Result<Json> next_job(platform::Clock& clock = platform::system_clock(), const JobReader& read = read_job_file,
                      ReadRetries& retries = read_retries());

/// Takes the refused job of `stem` off the queue where the user finds it: "rejected/<stem>.json"
/// beside the inbox (a name taken there gets " (2)", " (3)", ...) with `reason` in "<that
/// stem>.txt"; where it cannot move, an acknowledgement holding the reason takes it off the queue
/// instead. Gives what the user reads: the reason shown, then the job's file and where it went.
/// Fails when the job could neither move nor be acknowledged (it stays pending).
Result<std::string> set_aside_job(const std::string& folder, const std::string& stem, const std::string& shown,
                                  const std::string& reason);

/// Sets aside the pending job "<id>.json" of the inbox that the page refused, with the page's
/// reason. Gives the text the user reads, or null when no such job is pending (it left meanwhile,
/// or `id` names no entry of the inbox at all).
Result<Json> reject_job(const std::string& id, const std::string& reason);

/// True for 1 to 100 bytes, each an ASCII letter, a digit, "-" or "_".
bool valid_job_id(std::string_view id);

/// Writes `status` as the whole content of inbox/<id>.ack.
Status acknowledge_job(const std::string& id, std::string_view status);

}  // namespace pliantora::bridge
