#include "task_runtime.h"

#include <QThreadPool>

#include "command_call.h"

#include <exception>

namespace pliantora {

struct TaskRuntime::Pools {
  // Bodies block their thread while they work, so the pools are wide: a few slow downloads must
  // never hold back a save. Commands that wait on children have a pool of their own.
  QThreadPool tasks;
  QThreadPool blocking;
  QThreadPool ordered;
  Pools() {
    ordered.setMaxThreadCount(1);
    tasks.setMaxThreadCount(32);
    blocking.setMaxThreadCount(64);
    tasks.setExpiryTimeout(30000);
    blocking.setExpiryTimeout(10000);
  }
};

TaskRuntime::TaskRuntime() : pools_(new Pools) {}

TaskRuntime& TaskRuntime::shared() {
  // Never destroyed: detached tasks may still run while the process ends.
  static TaskRuntime* runtime = new TaskRuntime;
  return *runtime;
}

void TaskRuntime::spawn(std::function<void()> task) { pools_->tasks.start(std::move(task)); }

void TaskRuntime::spawn_ordered(std::function<void()> task) { pools_->ordered.start(std::move(task)); }

void TaskRuntime::spawn_blocking(std::function<void()> task) { pools_->blocking.start(std::move(task)); }

bool TaskRuntime::wait_idle(int ms) { return pools_->tasks.waitForDone(ms); }

std::string failed_task_text(const std::string& name, const std::string& what) {
  return "task " + name + " failed: " + what;
}

Status run_job(const std::string& name, const std::function<void()>& job) {
  try {
    job();
    return {};
  } catch (const std::exception& e) {
    return Err{failed_task_text(name, e.what())};
  } catch (...) {
    return Err{failed_task_text(name, "unknown error")};
  }
}

void run_guarded(const std::string& name, const Answer& answer, const std::function<void()>& body) {
  std::string failure;
  try {
    body();
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!answer.answered()) answer.reject(failed_task_text(name, failure));
}

}  // namespace pliantora
