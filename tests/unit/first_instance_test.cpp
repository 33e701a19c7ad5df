// Single-instance enforcement: the lock, the hand-over socket and their order at exit.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "host/first_instance.h"
#include "test_support.h"

using namespace pliantora;
using pliantora::testing::ScratchDir;
using namespace pliantora::host;

namespace {

const std::string kId = "com.pliantora.test";

// Keeps the last message that reached an instance. The receiver captures this object by address,
// so it has to be declared before the instance that calls it and must not move while that instance
// lives.
struct Received {
  std::optional<HandOver> message;
  FirstInstance::Receiver receiver() {
    return [this](HandOver m) { message = std::move(m); };
  }
};

/// Hands over from another thread while this one serves the first instance's socket.
bool hand_over_and_wait(const std::string& socket, const HandOver& message, Received& received) {
  // Sending runs on its own thread because this one has to keep processing events for the receiver
  // to be called. The loop ends on the first message or after 20 seconds; sent.get() then waits
  // for the sender's own result, so success needs both ends to agree.
  auto sent = std::async(std::launch::async, [&] { return hand_over(socket, message); });
  QElapsedTimer clock;
  clock.start();
  while (!received.message && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return sent.get() && received.message.has_value();
}

TEST(FirstInstance, ALaterClaimFindsItTakenAndHandsOver) {
  ScratchDir dir;
  Received first;
  auto a = FirstInstance::claim(dir.path(), kId, first.receiver());
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(a.value());

  auto later = FirstInstance::claim(dir.path(), kId, [](const HandOver&) {});
  ASSERT_TRUE(later.ok()) << later.error();
  // A lock held by another instance is no error: the claim succeeds and its value is null.
  EXPECT_FALSE(later.value());

  ASSERT_TRUE(
      hand_over_and_wait(hand_over_socket(dir.path(), kId), {{"pliantora", "/tmp/x.pliantora"}, "/home"}, first));
  EXPECT_EQ(first.message->args, (std::vector<std::string>{"pliantora", "/tmp/x.pliantora"}));
  EXPECT_EQ(first.message->cwd, "/home");
}

TEST(FirstInstance, ADyingInstanceNeverRemovesItsSuccessorsSocket) {
  ScratchDir dir;
  const std::string socket = hand_over_socket(dir.path(), kId);
  Received second;
  std::unique_ptr<FirstInstance> successor;
  // The successor starts the moment the lock is free, while the first one is still ending.
  auto a = FirstInstance::claim(
      dir.path(), kId, [](const HandOver&) {},
      [&] {
        auto b = FirstInstance::claim(dir.path(), kId, second.receiver());
        ASSERT_TRUE(b.ok()) << b.error();
        successor = std::move(b.value());
      });
  ASSERT_TRUE(a.ok() && a.value());
  // Ending the first instance runs the callback above, in which the successor claims the same
  // folder and opens its socket at the same path. A removal after the lock was freed would hit the
  // successor's socket, which the checks below would reveal.
  a.value().reset();
  ASSERT_TRUE(successor) << "the lock was still held after the first instance ended";
  ASSERT_TRUE(std::filesystem::exists(socket));
  EXPECT_TRUE(hand_over_and_wait(socket, {{"pliantora"}, "/"}, second));
}

TEST(FirstInstance, ASocketLeftByACrashedInstanceIsReplaced) {
  ScratchDir dir;
  const std::string socket = hand_over_socket(dir.path(), kId);
  // A plain file takes the place of the dead socket, so the claim has to clear the path before it
  // can listen there.
  pliantora::testing::write_bytes(socket, "stale");
  Received first;
  auto a = FirstInstance::claim(dir.path(), kId, first.receiver());
  ASSERT_TRUE(a.ok() && a.value());
  EXPECT_TRUE(hand_over_and_wait(socket, {{"pliantora"}, "/"}, first));
}

TEST(FirstInstance, StandingDownForAnInstallerLetsAnotherClaimUntilRearmed) {
  ScratchDir dir;
  const std::string socket = hand_over_socket(dir.path(), kId);
  Received first;
  auto a = FirstInstance::claim(dir.path(), kId, first.receiver());
  ASSERT_TRUE(a.ok() && a.value());
  a.value()->stand_down();
  EXPECT_FALSE(std::filesystem::exists(socket));
  {
    // This claim ends with the block, which is what lets the second rearm() succeed after the
    // first was refused.
    auto installed = FirstInstance::claim(dir.path(), kId, [](const HandOver&) {});
    ASSERT_TRUE(installed.ok() && installed.value());
    EXPECT_FALSE(a.value()->rearm());  // the started program is the first instance now
  }
  EXPECT_TRUE(a.value()->rearm());
  EXPECT_TRUE(hand_over_and_wait(socket, {{"pliantora"}, "/"}, first));
}

TEST(FirstInstance, NobodyToHandOverToEndsQuietly) {
  ScratchDir dir;
  EXPECT_FALSE(hand_over(hand_over_socket(dir.path(), kId), {{"pliantora"}, "/"}));
}

}  // namespace

int main(int argc, char** argv) {
  // Event processing needs an application object, so it is made before the tests run and outlives
  // them.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
