#include "shell/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/fatal.h"

namespace shell {

namespace detail {

// Everything the threads share. Blocking threads are detached and each holds the core, so a
// runtime may go away while one of them is still returning from its loop.
struct RuntimeCore : std::enable_shared_from_this<RuntimeCore> {
  Runtime::Options options;

  std::mutex mutex;
  std::condition_variable work;      // workers: a task is ready, or the runtime is stopping
  std::condition_variable jobs;      // blocking threads: a job is queued, or the runtime stops
  std::condition_variable finished;  // shutdown: a blocking thread has ended

  std::deque<std::coroutine_handle<>> ready;  // tasks to run or resume
  std::deque<BlockingJob*> queued;            // blocking jobs no thread has taken yet
  std::size_t busy_workers = 0;               // workers inside a task right now
  std::size_t in_flight = 0;                  // blocking jobs queued or running
  std::size_t blocking_threads = 0;
  std::size_t idle_blocking = 0;
  bool stopping = false;       // no new blocking work; workers end once nothing is left
  bool workers_ended = false;  // no new tasks either
  std::uint64_t next_id = 1;

  std::vector<std::thread> workers;
  std::once_flag shut;
};

namespace {

thread_local const RuntimeCore* worker_of = nullptr;
thread_local const RuntimeCore* blocking_of = nullptr;

void worker_loop(RuntimeCore& core) {
  worker_of = &core;
  std::unique_lock lock(core.mutex);
  for (;;) {
    core.work.wait(lock, [&] {
      return !core.ready.empty() ||
             (core.stopping && core.busy_workers == 0 && core.in_flight == 0);
    });
    if (core.ready.empty()) {
      core.work.notify_all();  // the others see the same: nothing left to do
      return;
    }
    auto handle = core.ready.front();
    core.ready.pop_front();
    ++core.busy_workers;
    lock.unlock();
    handle.resume();
    lock.lock();
    --core.busy_workers;
    if (core.stopping) core.work.notify_all();
  }
}

void blocking_loop(std::shared_ptr<RuntimeCore> held) {
  RuntimeCore& core = *held;
  blocking_of = &core;
  std::unique_lock lock(core.mutex);
  for (;;) {
    while (!core.queued.empty()) {
      BlockingJob* job = core.queued.front();
      core.queued.pop_front();
      lock.unlock();
      job->run();  // ends by handing the task back; *job may be gone afterwards
      lock.lock();
    }
    if (core.stopping) break;
    ++core.idle_blocking;
    bool woken = core.jobs.wait_for(lock, core.options.blocking_idle,
                                    [&] { return !core.queued.empty() || core.stopping; });
    --core.idle_blocking;
    if (!woken) break;  // idle for long enough: give the thread back
  }
  --core.blocking_threads;
  core.finished.notify_all();
}

// Called with the lock held.
void start_blocking_thread(const std::shared_ptr<RuntimeCore>& core) {
  try {
    std::thread(blocking_loop, core).detach();
  } catch (const std::system_error&) {
    base::fatal("failed to spawn thread");
  }
  ++core->blocking_threads;
}

}  // namespace

bool submit_blocking(RuntimeCore& core, BlockingJob& job) {
  std::lock_guard lock(core.mutex);
  if (core.stopping) {
    job.id = core.next_id++;
    return false;
  }
  job.id = core.next_id++;
  core.queued.push_back(&job);
  ++core.in_flight;
  // Every queued job beyond the idle threads needs a thread of its own, up to the cap; past the
  // cap jobs wait in line for the next thread that comes free.
  if (core.queued.size() > core.idle_blocking &&
      core.blocking_threads < core.options.max_blocking_threads) {
    start_blocking_thread(core.shared_from_this());
  }
  if (core.idle_blocking > 0) core.jobs.notify_one();
  return true;
}

void finish_blocking(RuntimeCore& core, std::coroutine_handle<> handle) {
  {
    std::lock_guard lock(core.mutex);
    core.ready.push_back(handle);
    --core.in_flight;
  }
  core.work.notify_one();
}

std::string cancelled_text(std::uint64_t id) {
  return "task " + std::to_string(id) + " was cancelled";
}

void exception_escaped(const char* where) noexcept {
  std::string what = "unknown exception";
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  base::fatal(std::string(where) + " ended with an exception: " + what);
}

}  // namespace detail

void Task::promise_type::unhandled_exception() noexcept { detail::exception_escaped("a task"); }

Runtime& Runtime::global() {
  // Never destroyed: tasks may still run while the process ends.
  static Runtime* runtime = new Runtime(Options{});
  return *runtime;
}

Runtime::Runtime(Options options) : core_(std::make_shared<detail::RuntimeCore>()) {
  if (options.workers == 0) {
    options.workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  }
  options.max_blocking_threads = std::max<std::size_t>(1, options.max_blocking_threads);
  core_->options = options;
  try {
    for (std::size_t i = 0; i < options.workers; ++i) {
      core_->workers.emplace_back(detail::worker_loop, std::ref(*core_));
    }
  } catch (const std::system_error&) {
    base::fatal("failed to spawn thread");
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Task task) {
  auto handle = task.release();
  if (!handle) return;
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->workers_ended) {
      ++core_->next_id;
      core_->ready.push_back(handle);
      handle = nullptr;
    }
  }
  if (handle) {
    handle.destroy();  // the runtime has ended: the task never runs
    return;
  }
  core_->work.notify_one();
}

void Runtime::shutdown() {
  if (on_worker_thread() || on_blocking_thread()) {
    base::fatal("the async runtime cannot be shut down from one of its own threads");
  }
  std::call_once(core_->shut, [this] {
    auto& core = *core_;
    std::deque<detail::BlockingJob*> cancelled;
    {
      std::lock_guard lock(core.mutex);
      core.stopping = true;
      cancelled.swap(core.queued);
    }
    core.jobs.notify_all();
    for (detail::BlockingJob* job : cancelled) job->cancel();  // resumes its task on a worker
    core.work.notify_all();
    for (auto& worker : core.workers) worker.join();
    std::deque<std::coroutine_handle<>> unrun;  // spawned after the last worker had ended
    {
      std::unique_lock lock(core.mutex);
      core.workers_ended = true;
      unrun.swap(core.ready);
      core.finished.wait(lock, [&] { return core.blocking_threads == 0; });
    }
    for (auto handle : unrun) handle.destroy();
  });
}

std::size_t Runtime::worker_count() const { return core_->options.workers; }

bool Runtime::on_worker_thread() const { return detail::worker_of == core_.get(); }
bool Runtime::on_blocking_thread() const { return detail::blocking_of == core_.get(); }

void Runtime::check_not_worker() const {
  if (on_worker_thread()) {
    base::fatal("block_on was called on a worker of the async runtime it would wait for");
  }
}

}  // namespace shell
