// The prepared update slot: store, take, moves without copies, and the poisoned mark.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "lib/prepared_update.h"

using namespace pliantora;

namespace {

// The default of 1 << 20 gives 1,048,576 bytes, too many for a small inline buffer, so a moved
// container hands over its heap block and the address check below holds.
PreparedInstaller installer(const std::string& version, std::size_t size = 1 << 20) {
  PreparedInstaller p;
  p.release.version = version;
  p.bytes.assign(size, 'M');
  return p;
}

// Throws from inside the locked stretch on the chosen call.
class FailingSlot : public PreparedUpdate {
 public:
  // Calls are counted from 0, so -1 matches none and the slot behaves normally until a test sets
  // this.
  int fail_on_call = -1;

 protected:
  // The count goes up even when this throws, so just one call fails. Later errors therefore come
  // from the slot's poisoned state, not from a second throw here.
  void while_locked() override {
    if (calls_++ == fail_on_call) throw std::runtime_error("failed inside");
  }

 private:
  int calls_ = 0;
};

TEST(PreparedSlot, StoreReplacesAndTakeEmpties) {
  PreparedUpdate slot;
  auto empty = slot.take();
  ASSERT_TRUE(empty);
  // The result has two layers: the outer one says the lock was usable, the inner one whether an
  // installer was waiting.
  EXPECT_FALSE(empty.value());

  ASSERT_TRUE(slot.store(installer("0.9.15")));
  ASSERT_TRUE(slot.store(installer("0.9.16", 10)));
  auto taken = slot.take();
  ASSERT_TRUE(taken && taken.value());
  EXPECT_EQ(taken.value()->release.version, "0.9.16");
  EXPECT_EQ(taken.value()->bytes.size(), 10u);
  EXPECT_FALSE(slot.take().value());
}

TEST(PreparedSlot, BytesAreMovedNotCopied) {
  PreparedUpdate slot;
  PreparedInstaller p = installer("0.9.15");
  // Read before the move, since p's contents are unspecified afterwards.
  const char* data = p.bytes.data();
  ASSERT_TRUE(slot.store(std::move(p)));
  auto taken = slot.take();
  EXPECT_EQ(taken.value()->bytes.data(), data);
}

TEST(PreparedSlot, AFailureInsideTheLockPoisonsItForGood) {
  // With 0 the take fails on an empty slot. With 1 the store uses up call 0, so the take fails
  // while an installer is held.
  for (int failing_call : {0, 1}) {
    FailingSlot slot;
    slot.fail_on_call = failing_call;
    if (failing_call == 1) {
      ASSERT_TRUE(slot.store(installer("0.9.15")));
    }
    EXPECT_THROW((void)slot.take(), std::runtime_error);

    // Neither store nor take gets through any more, and nothing is taken.
    auto stored = slot.store(installer("0.9.16"));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), "poisoned lock: another task failed inside");
    auto taken = slot.take();
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "poisoned lock: another task failed inside");
    // The lock itself was released on the way out.
    std::thread other([&] { EXPECT_FALSE(slot.take()); });
    // A lock still held would block the other thread, and this join would never return.
    other.join();
  }
}

TEST(PreparedSlot, ConcurrentTakesGetOneInstaller) {
  PreparedUpdate slot;
  ASSERT_TRUE(slot.store(installer("0.9.15")));
  std::atomic<int> got{0};
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      auto t = slot.take();
      // Takes that come too late also succeed, but with an empty value, so both layers are tested
      // before counting.
      if (t && t.value()) ++got;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(got.load(), 1);
}

}  // namespace
