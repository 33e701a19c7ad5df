// The Linux layer: the start-up thread, the instance lock and its folder, system error texts.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/instance_lock.h"
#include "platform/sys_error.h"
#include "platform/thread.h"
#include "test_support.h"

using namespace pliantora;
using namespace pliantora::platform;

namespace {

TEST(StartThread, RunsTheJobWithAnEightMiBStackAndItsName) {
  std::size_t stack = 0;
  char name[32] = {};
  bool other_thread = false;
  pthread_t caller = pthread_self();
  // The job writes to locals by reference and the test reads them straight after the call, so the
  // call must not return before the job has ended.
  auto ok = run_on_new_thread("build_context", std::size_t{8} * 1024 * 1024, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  ASSERT_TRUE(ok.ok());
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_STREQ(name, "build_context");
  EXPECT_TRUE(other_thread);
}

TEST(StartThread, ReportsAThreadThatCannotBeCreated) {
  auto failed = run_on_new_thread("x", 1, [] {});  // below the smallest stack
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), sys_error_text(EINVAL));
}

TEST(SysError, ReadsLikeTheSystemMessageWithItsCode) {
  EXPECT_EQ(sys_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(sys_error(EACCES).code, EACCES);
}

TEST(InstanceLock, OnlyOneHolderUntilItIsReleased) {
  pliantora::testing::ScratchDir dir;
  std::string path = dir / "com.pliantora.studio.lock";
  auto first = InstanceLock::acquire(path);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value()->state(), InstanceLock::State::Owner);
  auto second = InstanceLock::acquire(path);
  // A taken lock is reported through the state, not as an error. Both attempts come from one
  // process, so a lock owned by the process as a whole, such as an fcntl record lock, would not
  // pass here.
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value()->state(), InstanceLock::State::HeldElsewhere);
  first.value().reset();  // the first process ends
  // The second object still exists at this point, which shows that an unsuccessful attempt does
  // not block later ones.
  auto third = InstanceLock::acquire(path);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third.value()->state(), InstanceLock::State::Owner);
}

// Works with three candidates in their order of preference: the session's runtime folder, a folder
// in the temp folder named with the user id, and one in the cache folder. The paths are built from
// dir, so it has to be declared before them.
class RuntimeFolder : public ::testing::Test {
 protected:
  pliantora::testing::ScratchDir dir;
  pliantora::testing::EnvGuard env;
  std::string in_temp = dir / ("com.pliantora.studio-" + std::to_string(::getuid()));
  std::string in_cache = dir / "cache/com.pliantora.studio/run";
  void SetUp() override {
    env.clear("XDG_RUNTIME_DIR");
    env.set("TMPDIR", dir.path());
    env.set("XDG_CACHE_HOME", dir / "cache");
  }
  std::string chosen() {
    auto folder = private_runtime_folder("com.pliantora.studio");
    return folder ? folder.value() : "ERR " + folder.error();
  }
  // Reads the entry itself, not what a link leads to. The mask keeps the set-id and sticky bits as
  // well, so a stray one would fail the comparison.
  static unsigned mode_of(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
};

TEST_F(RuntimeFolder, UsesTheSessionsRuntimeFolderWhenItIsPrivate) {
  std::string run = dir / "run";
  ::mkdir(run.c_str(), 0700);
  env.set("XDG_RUNTIME_DIR", run);
  EXPECT_EQ(chosen(), run);
  ::chmod(run.c_str(), 0777);  // one others may write to is passed over, and left as it is
  EXPECT_EQ(chosen(), in_temp);
  EXPECT_EQ(mode_of(run), 0777u);
}

TEST_F(RuntimeFolder, MakesAPrivateFolderInTheTempFolder) {
  EXPECT_EQ(chosen(), in_temp);
  EXPECT_EQ(mode_of(in_temp), 0700u);
  EXPECT_EQ(chosen(), in_temp);    // and takes it again
  ::chmod(in_temp.c_str(), 0755);  // ours and only readable by others: closed again
  // Mode 0755 gave others no right to write, so the folder is kept and closed again. With 0777 it
  // would be passed over, as the next test shows.
  EXPECT_EQ(chosen(), in_temp);
  EXPECT_EQ(mode_of(in_temp), 0700u);
}

// Another user cannot make us refuse to start by taking our name in the shared temp folder.
TEST_F(RuntimeFolder, PassesOverAPlantedFolderToOneInTheCacheFolder) {
  struct Plant {
    const char* what;
    std::function<bool(const std::string&)> make;
  };
  // Each maker returns false when it cannot set up its case. The mode 0777 comes from a separate
  // chmod, since the umask would take bits away from the mode given to mkdir.
  const std::vector<Plant> plants = {
      {"a folder others may write to",
       [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0 && ::chmod(p.c_str(), 0777) == 0; }},
      {"a link to a folder", [this](const std::string& p) { return ::symlink(dir.path().c_str(), p.c_str()) == 0; }},
      {"a file",
       [](const std::string& p) {
         pliantora::testing::write_bytes(p, "");
         return true;
       }},
      {"another user's folder",
       [](const std::string& p) {
         return ::mkdir(p.c_str(), 0700) == 0 && ::chown(p.c_str(), 4242, 4242) == 0;  // needs root
       }},
  };
  for (const auto& plant : plants) {
    // Clears what the round before left. For the link this removes the link alone, as remove_all
    // does not follow it into the scratch folder.
    std::filesystem::remove_all(in_temp);
    if (!plant.make(in_temp)) {
      std::filesystem::remove_all(in_temp);
      continue;  // not possible for this user
    }
    EXPECT_EQ(chosen(), in_cache) << plant.what;
    EXPECT_EQ(mode_of(in_cache), 0700u) << plant.what;
  }
}

TEST_F(RuntimeFolder, FailsOnlyWhenNoCandidateWillDo) {
  ::mkdir(in_temp.c_str(), 0700);
  ::chmod(in_temp.c_str(), 0777);
  // A plain file where the cache folder should be keeps the last candidate from being made. The
  // error then names the temp folder, not the cache folder.
  pliantora::testing::write_bytes(dir / "cache", "not a folder");
  EXPECT_EQ(chosen(), "ERR unsafe runtime folder: " + in_temp);
}

}  // namespace
