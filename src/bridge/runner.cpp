#include "runner.h"

#include <mutex>
#include <thread>

#include "bridge_folder.h"
#include "bridge_scripts.h"
#include "lib/utf8.h"
#include "platform/file_ops.h"
#include "platform/fs.h"

namespace pliantora::bridge {
namespace {

// A log as the runner reports it: strict UTF-8, or nothing at all.
std::string read_log(const std::string& path) {
  auto bytes = platform::system_file_ops().read_all(path, UINT64_MAX);
  if (!bytes || !utf8_valid(bytes.value())) return {};
  return std::move(bytes.value());
}

// Closes the log descriptors however the call ends.
struct Logs {
  int out = -1;
  int err = -1;
  ~Logs() {
    if (out >= 0) platform::close_fd(out);
    if (err >= 0) platform::close_fd(err);
  }
};

}  // namespace

Result<std::string> run_bridge(const IllustratorAutomation& automation, std::string_view script_name,
                               const std::optional<std::string>& data_path) {
  auto folder = ensure_bridge_files();
  if (!folder) return folder;
  const std::string& dir = folder.value();

  std::vector<std::string> args = {"-NoProfile", "-NonInteractive",     "-ExecutionPolicy", "Bypass",
                                   "-File",      join(dir, kRunScript), "-Script",          join(dir, script_name)};
  if (data_path) {
    args.emplace_back("-Data");
    args.push_back(*data_path);
  }

  auto now = automation.clock->nanos_since_epoch();
  if (!now) return Err{std::string(kBadClockText)};
  // One stamp for both logs, in the 100 ns steps of the Windows clock.
  std::string n = std::to_string(*now / 100 * 100);
  std::string out_log = join(dir, "run-" + n + ".log");
  std::string err_log = join(dir, "run-" + n + ".error.log");

  Logs logs;
  auto out = platform::open_truncated(out_log);
  if (!out) return out.err();
  logs.out = out.value();
  auto err = platform::open_truncated(err_log);
  if (!err) return err.err();
  logs.err = err.value();

  platform::ChildSpec spec;
  spec.args = std::move(args);
  spec.input = platform::ChildSpec::Input::Inherit;
  spec.stdout_fd = logs.out;
  spec.stderr_fd = logs.err;
  auto started = automation.start(std::move(spec));
  if (!started) return started.err();
  auto& child = *started.value();

  std::optional<int> code;
  for (int i = 0; i < automation.polls; ++i) {
    auto state = child.try_wait();
    if (!state) return state.err();
    if ((code = state.value())) break;
    child.pause(automation.poll_period);  // ends early when the child does
  }
  if (!code) {
    // A child that ends during the last sleep still counts as timed out.
    child.kill();
    return Err{std::string(kTimeoutText)};
  }
  if (*code == 0) return std::string(trim_unicode_space(read_log(out_log)));
  return Err{std::string(kCallFailedText) + read_log(err_log)};
}

Result<std::string> bridge_send_job(const IllustratorAutomation& automation, std::string text) {
  auto folder = ensure_bridge_files();
  if (!folder) return folder;

  std::string path;
  {
    // Two sends in one millisecond must not share a data file: the name is taken and written in
    // turn, and a name already on disk waits for the next millisecond.
    static std::mutex turn;
    std::lock_guard lock(turn);
    for (int attempt = 0;; ++attempt) {
      auto now = automation.clock->nanos_since_epoch();
      if (!now) return Err{std::string(kBadClockText)};
      path = join(folder.value(), "out-" + std::to_string(*now / 1'000'000) + ".json");
      if (attempt >= 10 || !platform::stat_entry(path)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (auto written = platform::write_file(path, text); !written) return written.err();
  }
  text.clear();
  text.shrink_to_fit();
  return run_bridge(automation, kDrawingScript, path);
}

Result<std::string> bridge_pull_job(const IllustratorAutomation& automation) {
  return run_bridge(automation, kExportScript);
}

Result<std::string> bridge_setup_job(const IllustratorAutomation& automation) {
  auto folder = ensure_bridge_files();
  if (!folder) return folder;
  platform::ChildSpec spec;
  spec.args = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", join(folder.value(), kConfigureScript)};
  // The null device as standard input: a prompt fails at once instead of waiting for ever.
  spec.input = platform::ChildSpec::Input::Null;
  spec.capture_output = true;
  auto started = automation.start(std::move(spec));
  if (!started) return started.err();
  auto& child = *started.value();
  std::string out, err;
  if (auto read = child.read_output(&out, &err); !read) return read.err();
  auto code = child.wait_exit();
  if (!code) return code.err();
  if (code.value() != 0) return Err{utf8_lossy(err)};
  return folder.value() + "\n" + utf8_lossy(out);
}

}  // namespace pliantora::bridge
