// The Linux form: the configured installer command, started in a session of its own with exactly
// two arguments (the installer's path and the parameter text the Windows shell would get). Nothing
// waits for it; the program ends right after a successful start.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include "installer_launcher.h"
#include "platform/sys_error.h"

extern char** environ;

namespace pliantora::updates {
namespace {

class CommandLauncher final : public InstallerLauncher {
 public:
  explicit CommandLauncher(std::string command) : command_(std::move(command)) {}

  Status launch(const std::string& file, const std::string& parameters) override {
    if (command_.empty())
      return Err{"installers cannot be started on this platform: no installer command is configured"};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Detached from our terminal and our output: the installer outlives us.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    for (int fd = 0; fd < 3; ++fd)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    std::string program = command_, path = file, params = parameters;
    char* argv[] = {program.data(), path.data(), params.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return Err{"the installer could not be started: " + platform::sys_error_text(rc), rc};
    return {};
  }

 private:
  std::string command_;
};

}  // namespace

std::shared_ptr<InstallerLauncher> system_installer_launcher(const std::string& command) {
  return std::make_shared<CommandLauncher>(command);
}

}  // namespace pliantora::updates
