/*
 * Runs one job on a new thread with the requested stack size and blocks the caller until it ends.
 * The name and job reach the thread through a Start on the caller's stack.
 */
#include <pthread.h>

#include <memory>

#include "sys_error.h"
#include "thread.h"

namespace pliantora::platform {
namespace {

struct Start {
  std::string name;
  std::function<void()> job;
};

void* trampoline(void* arg) {
  auto* start = static_cast<Start*>(arg);
  // Linux keeps at most 15 characters of a thread name.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->job();
  return nullptr;
}

}  // namespace

Status run_on_new_thread(const std::string& name, std::size_t stack_bytes, std::function<void()> job) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return sys_error(e);
  // The pthread calls return their error code instead of setting errno.
  if (int e = pthread_attr_setstacksize(&attr, stack_bytes); e != 0) {
    pthread_attr_destroy(&attr);
    return sys_error(e);
  }
  // Outlives the thread only because the join below comes before this function returns.
  Start start{name, std::move(job)};
  pthread_t thread;
  int e = pthread_create(&thread, &attr, trampoline, &start);
  pthread_attr_destroy(&attr);
  if (e != 0) return sys_error(e);
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace pliantora::platform
