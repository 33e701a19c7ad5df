// The dispatcher of the program's own commands: the host hands it every call whose name does not
// begin with "plugin:".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "command_call.h"
#include "command_env.h"

namespace pliantora {

struct CommandCall {
  std::string name;
  CallPayload payload;
  Answer answer;
};

/// Reads its arguments from `args` in the command's order and gives its result or error text.
using CommandBody = Result<Json> (*)(ArgReader& args, const CommandEnv& env);

enum class RunMode {
  Inline,  ///< read, run and answer before the dispatcher returns
  Task,    ///< moved into a detached task on the runtime's worker pool
  /// Moved into a detached task on the runtime's blocking pool: the command waits on a child
  /// program (Illustrator's automation, the AI service) for up to minutes, and such waits must
  /// never hold a worker that a save or an update needs.
  Blocking,
  /// Started at once, in call order, on the runtime's one command thread, so that file work
  /// (the bridge inbox: up to 20 MB per call) never holds up the window; never queued behind tasks.
  Ordered,
};

struct CommandEntry {
  std::string_view name;
  RunMode mode;
  CommandBody body;
};

/// The commands that exist in this build. Commands of subsystems not yet built are absent.
std::span<const CommandEntry> desktop_commands();

class Dispatcher {
 public:
  Dispatcher(std::span<const CommandEntry> table, CommandEnv env) : table_(table), env_(std::move(env)) {}

  /// True when the name is one of the table's: the call is then answered (inline) or owed by its
  /// task. False leaves the call unanswered for the host to refuse.
  bool invoke_handler(CommandCall&& call) const;

 private:
  std::span<const CommandEntry> table_;
  CommandEnv env_;
};

/// The host's answer to a name nothing handles.
std::string command_not_found(std::string_view name);

}  // namespace pliantora
