// The process-wide runtime of command tasks: a worker pool for tasks and a separate pool for
// commands that wait on a child program, both created on first use and kept until the process
// ends. A command waiting minutes for Illustrator or the AI service holds a thread of its own pool
// only, so it never delays a save.
#pragma once

#include <functional>
#include <string>

#include "platform/result.h"

namespace pliantora {

class TaskRuntime {
 public:
  static TaskRuntime& shared();

  /// Starts `task` detached: nothing waits for it and it cannot be cancelled.
  void spawn(std::function<void()> task);

  /// Starts `task` on the one ordered thread: tasks given here run one at a time, in the order given.
  void spawn_ordered(std::function<void()> task);

  /// Starts `task` detached on the blocking pool: for commands whose work waits on a child program.
  void spawn_blocking(std::function<void()> task);

  /// Waits up to `ms` for running tasks, so a save started just before exit can finish.
  bool wait_idle(int ms);

 private:
  TaskRuntime();
  struct Pools;
  Pools* pools_;
};

/// Text of a task that ended by an exception.
std::string failed_task_text(const std::string& name, const std::string& what);

/// Runs the blocking `job` of command `name` here; a job that throws gives the failed-task text
/// instead of ending its command.
Status run_job(const std::string& name, const std::function<void()>& job);

class Answer;

/// The task boundary: runs `body`, and when it throws (running out of memory near a size limit,
/// for one) the exception ends the body, not the program, and the call is answered with the
/// failed-task text unless the body answered it already.
void run_guarded(const std::string& name, const Answer& answer, const std::function<void()>& body);

}  // namespace pliantora
