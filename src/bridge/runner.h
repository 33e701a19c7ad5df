// Illustrator calls: the runner every call goes through, and the blocking jobs of the send, pull
// and set-up commands. Each blocks its thread from start to end, so it runs only on the task
// runtime's blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "illustrator_automation.h"
#include "platform/result.h"

namespace pliantora::bridge {

inline constexpr std::string_view kTimeoutText =
    "Illustrator 调用超时，请关闭 Illustrator 中的对话框后重试；工程未改变";
inline constexpr std::string_view kCallFailedText = "Illustrator 调用失败：";
inline constexpr std::string_view kBadClockText = "系统时间无效";

/// Has Illustrator run the named script of the bridge folder through "RunBridge.ps1", optionally
/// with a data file: the bridge files first, then the child with its output and error logs
/// ("run-<ns>.log", "run-<ns>.error.log", never removed). Gives the trimmed output on exit code 0,
/// "Illustrator 调用失败：" and the untrimmed error log otherwise, or the time-out text.
Result<std::string> run_bridge(const IllustratorAutomation& automation, std::string_view script_name,
                               const std::optional<std::string>& data_path = std::nullopt);

/// The blocking job of bridge_send: the data text written to "out-<ms>.json" (kept), then the
/// drawing script run on it.
Result<std::string> bridge_send_job(const IllustratorAutomation& automation, std::string text);

/// The blocking job of bridge_pull: the export script run without data.
Result<std::string> bridge_pull_job(const IllustratorAutomation& automation);

/// The blocking job of bridge_setup: "Configure.ps1" run to its end (standard input the null
/// device, both outputs captured, no time limit). Gives the bridge folder, a line feed and the
/// output, or the error output; both decoded with U+FFFD for bad bytes and not trimmed.
Result<std::string> bridge_setup_job(const IllustratorAutomation& automation);

}  // namespace pliantora::bridge
