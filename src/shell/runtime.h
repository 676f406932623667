// The async runtime that the slow commands run on: C++20 coroutines on a fixed set of worker
// threads, plus a pool of blocking threads for work that waits (git, tar, the session scan, a
// sign-in in a terminal), so that such work never holds a worker.
//
//   shell::Runtime::global().spawn([call = std::move(call)]() -> shell::Task {
//     auto& runtime = shell::Runtime::global();
//     base::Result<Records> records = co_await runtime.blocking(sessions::scan_sessions);
//     ...
//     call.answer.ok(...);
//   });
//
// A coroutine lambda's captures live in the lambda object, not in the coroutine's frame: hand the
// lambda itself to spawn(F) (which keeps it alive until the task ends), never `spawn(lambda())`.
//
// No braced temporaries in a co_await expression. GCC 12 gets the lifetime of a temporary made
// with braces inside the awaited expression wrong (`co_await runtime.blocking(Job{id})`,
// `co_await runtime.blocking([&] { ... })`, `co_await send(Request{url, body})`): it is destroyed
// too early or twice, and the task crashes (at once under AddressSanitizer, now and then without
// it). Put the value into a named local first and await on that:
//
//   PackJob job{session_id};
//   auto packed = co_await runtime.blocking(std::move(job));
//
// Keep a task's own body to such named steps and move the work with temporaries of its own into
// plain functions. The unit tests run under AddressSanitizer in CI, so a slip shows there.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace shell {

class Runtime;

namespace detail {
struct RuntimeCore;
}

// A fire-and-forget task: a coroutine that returns nothing. Created suspended; spawning it starts
// it on a worker thread, and its frame is destroyed when it ends. A Task that is never spawned
// destroys its frame unrun. An exception that escapes a task ends the process.
class [[nodiscard]] Task {
 public:
  struct promise_type {
    Task get_return_object() noexcept {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    [[noreturn]] void unhandled_exception() noexcept;

    // Whatever must live as long as the frame (the callable whose coroutine this is); released
    // when the frame is destroyed, after the body has ended.
    std::shared_ptr<void> keep_alive;
  };

  Task() = default;
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  explicit operator bool() const { return static_cast<bool>(handle_); }

  // Ties `value`'s life to the frame's.
  void attach(std::shared_ptr<void> value) {
    if (handle_) handle_.promise().keep_alive = std::move(value);
  }

 private:
  friend class Runtime;
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> release() { return std::exchange(handle_, nullptr); }
  void reset() {
    if (handle_) std::exchange(handle_, nullptr).destroy();
  }

  std::coroutine_handle<promise_type> handle_;
};

namespace detail {

// One unit of blocking work, queued for a blocking thread. Lives in the awaiting coroutine's frame.
class BlockingJob {
 public:
  virtual ~BlockingJob() = default;
  // On a blocking thread: does the work, then hands the awaiting coroutine back to a worker.
  virtual void run() noexcept = 0;
  // The runtime gave up on the job before it started: resumes the coroutine without a result.
  virtual void cancel() noexcept = 0;

  std::uint64_t id = 0;  // the runtime's task id, given when the job is queued
};

// Queues `job`; answers false (job not queued, no id given) when the runtime has stopped taking work.
bool submit_blocking(RuntimeCore& core, BlockingJob& job);
// Hands `handle` to the workers; ends the blocking job that it waited for.
void finish_blocking(RuntimeCore& core, std::coroutine_handle<> handle);
std::string cancelled_text(std::uint64_t id);
// Ends the process with the exception being handled.
[[noreturn]] void exception_escaped(const char* where) noexcept;

template <class R>
struct Slot {
  std::optional<R> value;
  bool filled() const { return value.has_value(); }
  base::flat_result_t<R> take() { return std::move(*value); }
};
template <>
struct Slot<void> {
  bool done = false;
  bool filled() const { return done; }
  base::Result<void> take() { return {}; }
};

// What `co_await runtime.blocking(f)` waits on.
template <class F, class R>
class BlockingAwaiter final : public BlockingJob {
 public:
  BlockingAwaiter(RuntimeCore& core, F f) : core_(core), f_(std::move(f)) {}
  BlockingAwaiter(const BlockingAwaiter&) = delete;
  BlockingAwaiter& operator=(const BlockingAwaiter&) = delete;

  bool await_ready() const noexcept { return false; }
  // Suspends unless the runtime no longer takes blocking work; then the result is "cancelled" and
  // the coroutine goes on at once. Touches nothing of *this after queueing: the job may finish
  // and the coroutine resume (destroying *this) before this returns.
  bool await_suspend(std::coroutine_handle<> handle) noexcept {
    handle_ = handle;
    return submit_blocking(core_, *this);
  }
  base::flat_result_t<R> await_resume() {
    if (!slot_.filled()) return base::err(cancelled_text(id));
    return slot_.take();
  }

  void run() noexcept override {
    try {
      if constexpr (std::is_void_v<R>) {
        f_();
        slot_.done = true;
      } else {
        slot_.value.emplace(f_());
      }
    } catch (...) {
      exception_escaped("a blocking job");
    }
    finish_blocking(core_, handle_);
  }
  void cancel() noexcept override { finish_blocking(core_, handle_); }

 private:
  RuntimeCore& core_;
  F f_;
  std::coroutine_handle<> handle_;
  Slot<R> slot_;
};

}  // namespace detail

class Runtime {
 public:
  struct Options {
    std::size_t workers = 0;  // 0: max(2, the machine's hardware threads)
    std::size_t max_blocking_threads = 512;
    std::chrono::milliseconds blocking_idle = std::chrono::seconds(10);  // then an idle one ends
  };

  // The shared runtime, created on first use (thread-safe) and never shut down.
  static Runtime& global();

  // A runtime of its own (tests): starts its workers at once; blocking threads come on demand.
  explicit Runtime(Options options);
  Runtime() : Runtime(Options{}) {}
  // Shuts down, see shutdown().
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Any thread. Starts `task` on a worker; nothing waits for it. After shutdown the task is
  // destroyed unrun.
  void spawn(Task task);

  // Any thread. `f()` makes the task (a coroutine lambda, say); `f` is kept alive until the task
  // ends, so the lambda's captures stay valid across its waits.
  template <class F>
    requires std::is_invocable_r_v<Task, F&>
  void spawn(F f) {
    auto held = std::make_shared<F>(std::move(f));
    Task task = (*held)();
    task.attach(std::move(held));
    spawn(std::move(task));
  }

  // In a task: `co_await runtime.blocking(f)` runs `f()` on a blocking thread, with the task
  // suspended and holding no worker, and resumes it on a worker with base::Result<R> (R: f's
  // result type, void allowed; when R is itself a base::Result, that Result, flattened). It holds
  // an error of its own only when the runtime cancelled the job before it ran (at shutdown), with
  // the text "task {id} was cancelled". An exception escaping `f` ends the process.
  template <class F, class R = std::invoke_result_t<std::decay_t<F>&>>
  auto blocking(F&& f) {
    static_assert(!std::is_reference_v<R>, "a blocking job answers a value, not a reference");
    return detail::BlockingAwaiter<std::decay_t<F>, R>(*core_, std::forward<F>(f));
  }

  // On a plain thread (never a worker of this runtime, which ends the process): spawns the task
  // that `f()` makes and waits until it has ended (or was dropped unrun after shutdown). The task
  // may refer to the caller's locals, which outlive it.
  template <class F>
    requires std::is_invocable_r_v<Task, F&>
  void block_on(F f) {
    struct Signal {
      std::promise<void> ended;
      ~Signal() { ended.set_value(); }
    };
    struct Held {
      explicit Held(F fn) : f(std::move(fn)) {}
      Signal signal;  // declared first: signals after `f` has been destroyed
      F f;
    };
    check_not_worker();
    auto held = std::make_shared<Held>(std::move(f));
    std::future<void> ended = held->signal.ended.get_future();
    Task task = held->f();
    task.attach(std::move(held));
    spawn(std::move(task));
    ended.wait();
  }

  // Stops the runtime: blocking jobs still queued are cancelled (their tasks resume with the
  // cancelled error), blocking jobs already running are waited for, tasks still ready run to
  // their end, then the threads end. Later spawns are dropped unrun and later blocking jobs are
  // cancelled at once. Any thread except this runtime's own; idempotent.
  void shutdown();

  // How many worker threads run tasks (fixed for the runtime's life).
  std::size_t worker_count() const;

  // Whether the calling thread is one of this runtime's workers / blocking threads.
  bool on_worker_thread() const;
  bool on_blocking_thread() const;

 private:
  void check_not_worker() const;

  std::shared_ptr<detail::RuntimeCore> core_;
};

}  // namespace shell
