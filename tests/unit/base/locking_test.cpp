#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "base/locking.h"

namespace {

// A mutex whose lock always fails, as std::mutex reports a failure.
struct BrokenMutex {
  void lock() { throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur)); }
  void unlock() {}
};

TEST(LockOrEnd, TakesTheLock) {
  std::shared_mutex mutex;
  {
    auto lock = base::lock_or_end<std::unique_lock<std::shared_mutex>>(mutex, "the thing");
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_FALSE(mutex.try_lock_shared());
  }
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

TEST(LockOrEndDeath, ALockThatCannotBeTakenEndsTheProcessNamingWhatItGuards) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  BrokenMutex mutex;
  EXPECT_EXIT((void)base::lock_or_end<std::unique_lock<BrokenMutex>>(mutex, "the island's size"),
              testing::ExitedWithCode(101), "^the island's size\n$");
}

}  // namespace
