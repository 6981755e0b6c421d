/*
 * Checks when an exception poisons base::Guarded: one thrown while the lock is held does, and
 * later lock() calls then return an error in place of access.
 */
#include "base/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

TEST(Guarded, HolderThatThrowsPoisonsTheLockForLaterLockers) {
  base::Guarded<std::vector<int>> guarded;
  {
    auto lock = guarded.lock();
    ASSERT_TRUE(lock);
    (*lock)->push_back(1);
  }
  EXPECT_FALSE(guarded.is_poisoned());

  EXPECT_THROW(
      {
        auto lock = guarded.lock();
        (*lock)->push_back(2);
        throw std::runtime_error("failed halfway");
      },
      std::runtime_error);

  auto again = guarded.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
}

// Cleanup's destructor runs while "unrelated" is already in flight, both when it locks and when it
// releases. Only an exception that starts during the hold may poison, so the mere presence of one
// is not enough.
TEST(Guarded, LockTakenWhileAnotherExceptionUnwindsDoesNotPoison) {
  base::Guarded<int> guarded;
  try {
    struct Cleanup {
      base::Guarded<int>& g;
      ~Cleanup() {
        auto lock = g.lock();  // taken and released during unwinding, cleanly
        if (lock) **lock = 5;
      }
    } cleanup{guarded};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  auto lock = guarded.lock();
  ASSERT_TRUE(lock);
  EXPECT_EQ(**lock, 5);
}
