// The Linux layer: the start-up thread, the instance lock and its folder, system error texts.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstdlib>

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
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value()->state(), InstanceLock::State::HeldElsewhere);
  first.value().reset();  // the first process ends
  auto third = InstanceLock::acquire(path);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third.value()->state(), InstanceLock::State::Owner);
}

class RuntimeFolder : public ::testing::Test {
 protected:
  pliantora::testing::ScratchDir dir;
  std::string saved_xdg, saved_tmp;
  void SetUp() override {
    if (const char* x = std::getenv("XDG_RUNTIME_DIR")) saved_xdg = x;
    if (const char* t = std::getenv("TMPDIR")) saved_tmp = t;
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", dir.path().c_str(), 1);
  }
  void TearDown() override {
    restore("XDG_RUNTIME_DIR", saved_xdg);
    restore("TMPDIR", saved_tmp);
  }
  static void restore(const char* name, const std::string& value) {
    if (value.empty())
      unsetenv(name);
    else
      setenv(name, value.c_str(), 1);
  }
};

TEST_F(RuntimeFolder, UsesTheUsersRuntimeFolderWhenSet) {
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(private_runtime_folder("com.pliantora.studio").value(), dir.path());
}

TEST_F(RuntimeFolder, MakesAPrivateFolderInTheTempFolder) {
  auto folder = private_runtime_folder("com.pliantora.studio");
  ASSERT_TRUE(folder.ok()) << folder.error();
  struct stat st {};
  ASSERT_EQ(::stat(folder.value().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(private_runtime_folder("com.pliantora.studio").ok());  // and accepts it again
}

TEST_F(RuntimeFolder, RefusesAFolderOthersCanEnter) {
  std::string planted = dir / ("com.pliantora.studio-" + std::to_string(::getuid()));
  ::mkdir(planted.c_str(), 0777);
  ::chmod(planted.c_str(), 0777);
  auto folder = private_runtime_folder("com.pliantora.studio");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "unsafe runtime folder: " + planted);
}

}  // namespace
