// Test tool: the real dispatcher, commands, update slot and update client without a window.
//
// Reads one JSON line at a time from standard input, {"cmd": name, "args": {...}} (or an array of
// such calls, which run at the same time), and prints one line per answer before reading on:
//   OK <the answer's JSON as the call resolver wrote it>
//   ERR <the error as a JSON string>
//   NOTFOUND <the host's text>
// Nothing else goes to standard output; the exit hook reports on standard error. Update settings
// come from the file named by PLIANTORA_HARNESS_SETTINGS. The arguments after the program name are
// the process arguments handed to an installer.
#include <QCoreApplication>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/generated_context.h"
#include "lib/dispatcher.h"
#include "lib/exit_cleanup.h"
#include "lib/prepared_update.h"
#include "lib/process_environment.h"
#include "updates/harness_settings.h"

using namespace pliantora;

namespace {

// The slot with a failure inside its lock: the first store or take throws and poisons it.
class FailingSlot final : public PreparedUpdate {
 protected:
  void while_locked() override {
    if (armed_) {
      armed_ = false;
      throw std::runtime_error("a task failed inside the slot");
    }
  }

 private:
  bool armed_ = true;
};

struct Pending {
  std::mutex m;
  std::condition_variable cv;
  int left = 0;
};

struct Outcome {
  bool found = true;
  bool ok = false;
  std::string text;
};

std::string line_for(const Outcome& o) {
  if (!o.found) return "NOTFOUND " + o.text;
  return (o.ok ? "OK " : "ERR ") + o.text;
}

// Runs the calls at once and gives their answers in the same order.
std::vector<Outcome> run_calls(const Dispatcher& dispatcher, const std::vector<Json>& calls) {
  auto pending = std::make_shared<Pending>();
  auto outcomes = std::make_shared<std::vector<Outcome>>(calls.size());
  pending->left = static_cast<int>(calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Json& c = calls[i];
    std::string name = c.is_object() && c.contains("cmd") && c["cmd"].is_string() ? c["cmd"].get<std::string>() : "";
    std::string args = c.is_object() && c.contains("args") ? write_json(c["args"]) : "{}";
    Answer answer([pending, outcomes, i](bool ok, std::string json) {
      std::lock_guard lock(pending->m);
      (*outcomes)[i] = {true, ok, std::move(json)};
      --pending->left;
      pending->cv.notify_all();
    });
    Answer keep = answer;
    if (!dispatcher.invoke_handler(CommandCall{name, CallPayload::json(args), std::move(answer)})) {
      keep.reject("");  // released: the host answers instead
      std::lock_guard lock(pending->m);
      (*outcomes)[i] = {false, false, command_not_found(name)};
    }
  }
  std::unique_lock lock(pending->m);
  pending->cv.wait(lock, [&] { return pending->left == 0; });
  return *outcomes;
}

}  // namespace

int run(int argc, char** argv) {
  auto process = std::make_shared<ProcessEnvironment>(ProcessEnvironment::from_argv(argc, argv));
  QCoreApplication app(argc, argv);

  GeneratedContext context = build_generated_context(EmbeddedAssets{});
  auto updater = std::make_shared<updates::UpdaterState>();
  updater->config = context.updater;
  updater->app_name = context.package.name;
  updater->running_version = context.package.version;
  updater->launcher = updates::system_installer_launcher("");
  auto settings = updates::apply_harness_settings(*updater);
  if (!settings) {
    std::cerr << "cmd_harness: " << settings.error() << "\n";
    return 2;
  }
  if (auto ok = check_updater_config(updater->config); !ok) {
    std::cerr << "cmd_harness: " << ok.error() << "\n";
    return 2;
  }

  auto state = std::make_shared<ManagedState>();
  state->manage(updater);
  state->manage(process);
  auto cleanup = std::make_shared<ExitCleanUp>();
  cleanup->add({[] { std::fputs("exit hook: ran\n", stderr); }, [] { std::fputs("exit hook: rearmed\n", stderr); }});
  state->manage(cleanup);
  std::shared_ptr<PreparedUpdate> slot =
      settings->poison_slot ? std::shared_ptr<PreparedUpdate>(new FailingSlot) : std::make_shared<PreparedUpdate>();
  if (settings->poison_slot) {
    try {
      (void)slot->take();
    } catch (const std::exception&) {
      // the slot is poisoned from now on
    }
  }
  state->manage(slot);

  CommandEnv env;
  env.scope = std::make_shared<FileScope>();
  env.state = state;
  Dispatcher dispatcher(desktop_commands(), env);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto doc = read_json(line);
    if (!doc) {
      std::cerr << "cmd_harness: " << doc.error() << "\n";
      return 2;
    }
    std::vector<Json> calls;
    if (doc->is_array())
      for (auto& c : doc.value()) calls.push_back(std::move(c));
    else
      calls.push_back(std::move(doc.value()));
    for (const auto& o : run_calls(dispatcher, calls)) std::cout << line_for(o) << std::endl;
  }
  return 0;
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "cmd_harness: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "cmd_harness: unknown failure\n";
  }
  return 1;
}
