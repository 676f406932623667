/*
 * Exercises the coroutine runtime from outside: tasks are spawned or run with block_on, hand
 * blocking work to separate threads through co_await runtime.blocking, and come back on a worker
 * with a result. The tests fix the interleaving with latches and a gate rather than sleeps, and
 * carry values out through promises or captured locals that are read once the task has reported.
 * The last tests run the fatal cases in a child process, because there the runtime ends the whole
 * process with code 101.
 */
#include "shell/runtime.h"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using shell::Runtime;
using shell::Task;

// A guard against a hang, not a timing expectation: every wait below is expected to finish at once
// when the runtime works, and fails the test instead of blocking the suite when it does not.
constexpr auto kHang = std::chrono::seconds(30);

template <class T>
T get(std::future<T>& future) {
  if (future.wait_for(kHang) != std::future_status::ready) {
    ADD_FAILURE() << "the runtime never got there";
    // There is no value to return, and calling get() on a future that is not ready would block for
    // good, so the whole test binary ends here.
    std::abort();
  }
  return future.get();
}

// A gate that blocking jobs wait at until the test opens it.
class Gate {
 public:
  void open() {
    {
      // The flag changes under the mutex so that a waiter that has just found it false cannot miss
      // the notification before it falls asleep.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate absorbs spurious wakeups and lets a job that arrives after open() pass
    // straight through, since the gate never closes again.
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(Runtime, BlockingWorkNeverStarvesOtherTasks) {
  constexpr int kWorkers = 2;
  // Six sleepers against two workers: if a blocking job held its worker, only two could sleep at
  // once and all_sleeping would never reach zero.
  constexpr int kSleepers = 3 * kWorkers;
  Runtime runtime(Runtime::Options{.workers = kWorkers});
  Gate gate;
  std::latch all_sleeping(kSleepers);
  std::latch all_woken(kSleepers);

  for (int i = 0; i < kSleepers; ++i) {
    runtime.spawn([&]() -> Task {
      auto slept = co_await runtime.blocking([&] {
        all_sleeping.count_down();
        gate.wait();
      });
      EXPECT_TRUE(slept.ok());
      all_woken.count_down();
    });
  }
  // Every sleeper blocks at the same time: they do not queue behind the two workers.
  all_sleeping.wait();

  // With every sleeper still blocked, a quick task runs to its end.
  std::promise<std::string> quick;
  auto quick_done = quick.get_future();
  runtime.spawn([&]() -> Task {
    quick.set_value("ran");
    // The co_return is what makes this lambda a coroutine, even though it never waits for
    // anything.
    co_return;
  });
  EXPECT_EQ(get(quick_done), "ran");

  // Opened only after the quick task has answered, otherwise its success would prove nothing about
  // blocked sleepers.
  gate.open();
  all_woken.wait();
}

TEST(Runtime, BlockingGivesTheResultOrNothingForVoid) {
  Runtime runtime(Runtime::Options{.workers = 2});
  int number = 0;
  std::unique_ptr<std::string> owned;
  bool void_ok = false;
  int side_effect = 0;
  // block_on returns after the coroutine has ended, so the captured locals can be read below
  // without further synchronization.
  runtime.block_on([&]() -> Task {
    auto n = co_await runtime.blocking([] { return 42; });
    number = n.ok() ? *n : -1;
    // A unique_ptr cannot be copied, so this compiles only if the result is moved all the way from
    // the job to the awaiting task.
    auto p = co_await runtime.blocking([] { return std::make_unique<std::string>("moved out"); });
    if (p.ok()) owned = std::move(*p);
    // A job returning void still gives a result to test with ok(); the side effect shows that it
    // really ran.
    auto v = co_await runtime.blocking([&] { side_effect = 7; });
    void_ok = v.ok();
  });
  EXPECT_EQ(number, 42);
  ASSERT_TRUE(owned);
  EXPECT_EQ(*owned, "moved out");
  EXPECT_TRUE(void_ok);
  EXPECT_EQ(side_effect, 7);
}

TEST(Runtime, BlockingKeepsTheResultThatAJobAnswersAsItIs) {
  Runtime runtime(Runtime::Options{.workers = 2});
  std::optional<base::Result<int>> good, bad;
  runtime.block_on([&]() -> Task {
    auto ok_job = []() -> base::Result<int> { return 5; };
    auto failing_job = []() -> base::Result<int> { return base::err("it broke"); };
    auto first = co_await runtime.blocking(ok_job);
    // A job that already answers with a Result is not wrapped a second time: the awaited type is
    // Result<int>, not a Result holding a Result<int>.
    static_assert(std::is_same_v<decltype(first), base::Result<int>>);
    good.emplace(std::move(first));
    auto second = co_await runtime.blocking(failing_job);
    bad.emplace(std::move(second));
  });
  ASSERT_TRUE(good && good->ok());
  // The first star opens the optional, the second the Result inside it.
  EXPECT_EQ(**good, 5);
  ASSERT_TRUE(bad && !bad->ok());
  EXPECT_EQ(bad->error(), "it broke");
}

TEST(Runtime, ResumesOnAWorkerNotOnTheBlockingThread) {
  Runtime runtime(Runtime::Options{.workers = 2});
  // Each flag starts as the opposite of what is expected, so a coroutine or job that never ran
  // fails the checks instead of passing them.
  bool before_on_worker = false, job_on_blocking = false, job_on_worker = true,
       after_on_worker = false, after_on_blocking = true;
  std::thread::id job_thread, after_thread;
  runtime.block_on([&]() -> Task {
    before_on_worker = runtime.on_worker_thread();
    auto r = co_await runtime.blocking([&] {
      job_on_blocking = runtime.on_blocking_thread();
      job_on_worker = runtime.on_worker_thread();
      job_thread = std::this_thread::get_id();
    });
    EXPECT_TRUE(r.ok());
    after_on_worker = runtime.on_worker_thread();
    after_on_blocking = runtime.on_blocking_thread();
    after_thread = std::this_thread::get_id();
  });
  EXPECT_TRUE(before_on_worker);
  EXPECT_TRUE(job_on_blocking);
  EXPECT_FALSE(job_on_worker);
  EXPECT_TRUE(after_on_worker);
  EXPECT_FALSE(after_on_blocking);
  EXPECT_NE(job_thread, after_thread);
  EXPECT_FALSE(runtime.on_worker_thread());  // the test's own thread is neither
  EXPECT_FALSE(runtime.on_blocking_thread());
}

TEST(Runtime, ShutdownCancelsQueuedBlockingJobsWithTheTaskId) {
  // One blocking thread, held busy, so that the second job has to wait in line.
  Runtime runtime(Runtime::Options{.workers = 1, .max_blocking_threads = 1});
  Gate gate;
  std::latch first_running(1);
  std::promise<base::Result<int>> first, second, after_stop;
  auto first_result = first.get_future();
  auto second_result = second.get_future();
  auto after_stop_result = after_stop.get_future();

  runtime.spawn([&]() -> Task {
    auto r = co_await runtime.blocking([&] {
      first_running.count_down();
      gate.wait();
      return 1;
    });
    first.set_value(std::move(r));
    // The runtime is stopping by now: new blocking work is cancelled at once.
    after_stop.set_value(co_await runtime.blocking([] { return 3; }));
  });
  // The second job may be submitted only once the first occupies the single blocking thread;
  // otherwise the second could run first and give 2.
  first_running.wait();
  runtime.spawn([&]() -> Task { second.set_value(co_await runtime.blocking([] { return 2; })); });

  // Shutdown waits for the running job, and that job waits for the gate this thread opens further
  // down, so calling it directly here would deadlock.
  std::thread stopper([&] { runtime.shutdown(); });
  // This answer has to arrive while the gate is still closed: cancelling a queued job does not
  // wait for the running one.
  auto cancelled = get(second_result);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(std::regex_match(cancelled.error(), std::regex("task [0-9]+ was cancelled")))
      << cancelled.error();

  gate.open();  // the running job is waited for and keeps its result
  auto kept = get(first_result);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, 1);
  auto refused = get(after_stop_result);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(std::regex_match(refused.error(), std::regex("task [0-9]+ was cancelled")))
      << refused.error();
  EXPECT_NE(refused.error(), cancelled.error());  // each job has its own id
  stopper.join();

  // After shutdown a task is dropped unrun, and block_on still returns.
  bool ran = false;
  runtime.block_on([&]() -> Task {
    ran = true;
    co_return;
  });
  EXPECT_FALSE(ran);
}

TEST(Runtime, SpawnKeepsTheCallableAliveAcrossWaits) {
  Runtime runtime(Runtime::Options{.workers = 2});
  std::promise<std::string> seen;
  auto seen_result = seen.get_future();
  {
    auto text = std::make_shared<std::string>("captured by value");
    // A lambda coroutine reads its captures from the closure object, not from its own frame. The
    // closure passed here is a temporary that dies with this statement, and the outer text dies
    // with the block, so the read after the wait works only if the runtime keeps its own callable.
    runtime.spawn([text, &runtime, &seen]() -> Task {
      (void)co_await runtime.blocking([] {});
      seen.set_value(*text);
    });
  }
  EXPECT_EQ(get(seen_result), "captured by value");
}

TEST(Runtime, ManyTasksFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  Runtime runtime(Runtime::Options{.workers = 3});
  std::atomic<int> sum{0};
  std::latch done(kThreads * kPerThread);
  std::vector<std::thread> spawners;
  for (int t = 0; t < kThreads; ++t) {
    spawners.emplace_back([&] {
      for (int i = 1; i <= kPerThread; ++i) {
        // The number is captured by value because the loop has moved on by the time the task runs.
        runtime.spawn([&, i]() -> Task {
          auto r = co_await runtime.blocking([i] { return i; });
          // Adding before counting down matters: once done reaches zero, every addition is visible
          // to the final load.
          sum += r.ok() ? *r : 0;
          done.count_down();
        });
      }
    });
  }
  for (auto& s : spawners) s.join();
  done.wait();
  // Each thread contributes 1 + 2 + ... + 500 = 125250, so four threads give 501000; a lost or
  // repeated task changes the sum.
  EXPECT_EQ(sum.load(), kThreads * kPerThread * (kPerThread + 1) / 2);
}

TEST(Runtime, GlobalIsOneRuntime) {
  Runtime* seen[2] = {nullptr, nullptr};
  // Two threads may race to the first use, and each writes its own slot, which is read only after
  // both joins.
  std::thread a([&] { seen[0] = &Runtime::global(); });
  std::thread b([&] { seen[1] = &Runtime::global(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], &Runtime::global());
  bool ran = false;
  Runtime::global().block_on([&]() -> Task {
    ran = Runtime::global().on_worker_thread();
    co_return;
  });
  EXPECT_TRUE(ran);
}

TEST(RuntimeDeath, AnExceptionEscapingATaskEndsTheProcess) {
  // The threadsafe style starts the test binary afresh for the child instead of continuing from a
  // bare fork, which matters for code that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Runtime runtime(Runtime::Options{.workers = 1});
        runtime.block_on([]() -> Task {
          throw std::runtime_error("boom");
          // Never reached, but it makes the lambda a coroutine, so that the exception is thrown
          // inside a task rather than by an ordinary function call.
          co_return;
        });
      },
      testing::ExitedWithCode(101), "boom");
}

TEST(RuntimeDeath, AnExceptionEscapingABlockingJobEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Runtime runtime(Runtime::Options{.workers = 1});
        runtime.block_on([&]() -> Task {
          (void)co_await runtime.blocking([]() -> int { throw std::runtime_error("job broke"); });
        });
      },
      testing::ExitedWithCode(101), "a blocking job ended with an exception: job broke");
}

TEST(RuntimeDeath, BlockOnFromAWorkerEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Runtime runtime(Runtime::Options{.workers = 1});
        runtime.block_on([&]() -> Task {
          // With a single worker, the inner task would need the very thread that is waiting for
          // it. The runtime ends the process with a message naming block_on instead of hanging.
          runtime.block_on([]() -> Task { co_return; });
          co_return;
        });
      },
      testing::ExitedWithCode(101), "block_on");
}

}  // namespace
