// The inbox of jobs from Illustrator: listing, the first pending job, acknowledgements.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "platform/result.h"

namespace pliantora::bridge {

inline constexpr std::uint64_t kJobLimit = 20'000'000;
/// Where refused jobs go: a folder beside the inbox.
inline constexpr std::string_view kRejectedFolder = "rejected";
/// A job that is neither a regular file nor a folder (a named pipe, a device).
inline constexpr std::string_view kNotAFileText = "联动任务不是普通文件";

/// Text after the name's last ".", unless that dot is the name's first character (or there is
/// none): then the name has no extension.
std::optional<std::string_view> name_extension(std::string_view name);

/// Calls `each` with the full path of every entry of the listing whose extension is exactly
/// "json", in the listing's own order; the entry's kind is not looked at, unreadable entries are
/// skipped. `each_ack`, when given, gets from the same listing the name of every "ack" entry that
/// certainly stands there (no symbolic link). Fails only when the folder cannot be opened.
Status list_inbox_jobs(const std::string& inbox, const std::function<void(std::string path)>& each,
                       const std::function<void(std::string_view name)>& each_ack = nullptr);

/// The first job in byte order of its path with no "<stem>.ack" beside it, parsed and checked;
/// null when every job is acknowledged or there is none. A job that fails its checks is answered
/// with the reason once and set aside: moved to "rejected/<stem>.json" beside the inbox with the
/// reason in "rejected/<stem>.txt" (or, where it cannot move, acknowledged with the reason), so
/// the jobs behind it open from the next call on.
Result<Json> next_job();

/// True for 1 to 100 bytes, each an ASCII letter, a digit, "-" or "_".
bool valid_job_id(std::string_view id);

/// Writes `status` as the whole content of inbox/<id>.ack.
Status acknowledge_job(const std::string& id, std::string_view status);

}  // namespace pliantora::bridge
