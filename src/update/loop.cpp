/*
 * Drives updating from a thread of its own, apart from the main thread and the runtime's workers.
 * `start_updates` registers `Ready`, copies the test switches into a builder and hands both feed
 * address and builder to the detached thread, so the switches must be set before that call. Each
 * round blocks on one coroutine, which moves the blocking attempt to another thread and passes an
 * installed version back through a pointer. A version ends the loop after it is announced; an
 * empty result leads to an interruptible wait and another round.
 */
#include "update/loop.h"

#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/fatal.h"
#include "base/locking.h"
#include "native/notifications.h"
#include "service/environment.h"

namespace update {

namespace {

std::unique_lock<std::mutex> lock_ready(std::mutex& mutex) {
  return base::lock_or_end<std::unique_lock<std::mutex>>(mutex, "the waiting update");
}

// One whole attempt, errors dropped. Blocking.
std::optional<std::string> attempt(UpdaterBuilder& builder, const std::string& feed) {
  builder.endpoints({feed});
  auto updater = builder.build();
  if (!updater) return std::nullopt;
  auto offered = updater->check();
  // Two layers are tested: a check that failed, and one that succeeded but offers no release. Both
  // look the same to the loop, which simply tries again later.
  if (!offered || !*offered) return std::nullopt;
  if (!updater->download_and_install(**offered)) return std::nullopt;
  return (*offered)->version;
}

TestOptions& start_test_options() {
  static TestOptions options;
  return options;
}

void announce(shell::App& app, const std::string& version) {
  // The version is stored before the event goes out, so a page that answers the event by asking
  // for it already finds it.
  app.state<Ready>().set(version);
  (void)app.emit_text("brivet://update-ready", update_ready_payload(version),
                      shell::EventTarget::window("main"));
  brivet::post_notification(app, update_ready_title(version), kUpdateReadyBody, std::nullopt);
}

}  // namespace

std::optional<std::string> Ready::version() const {
  auto lock = lock_ready(mutex_);
  return version_;
}

void Ready::set(std::string version) {
  auto lock = lock_ready(mutex_);
  version_ = std::move(version);
}

std::optional<base::Url> feed_address() {
  return brivet::environment_address("production", brivet::kDefaultLocalPort)
      .join("/api/desktop/latest.json");
}

void start_updates(shell::App& app) {
  app.manage(std::make_shared<Ready>());
  auto feed = feed_address();
  // `Ready` is registered by now, so without a feed address the version query still works and
  // answers none.
  if (!feed) return;
  LoopOptions options;
  options.builder = UpdaterBuilder::from_context(app.context(), start_test_options());
  try {
    // The thread is detached and holds `app` by reference, so `app` must outlive it; the address
    // and options are moved in and belong to the thread.
    std::thread([&app, feed = std::move(*feed), options = std::move(options)] {
      update_loop(app, feed, options);
    }).detach();
  } catch (const std::system_error&) {
    base::fatal("failed to spawn thread");
  }
}

void use_update_test_options(TestOptions options) {
  start_test_options() = std::move(options);
}

shell::Task check_and_install_update(UpdaterBuilder builder, std::string feed,
                                     std::optional<std::string>* installed) {
  // Named values only: GCC 12 mishandles temporaries that live across a co_await. The job may
  // refer to the parameters: they live in this frame until the job has ended.
  auto job = [&builder, &feed] { return attempt(builder, feed); };
  auto& runtime = shell::Runtime::global();
  base::Result<std::optional<std::string>> done = co_await runtime.blocking(job);
  // A failed job leaves `*installed` untouched, which the loop reads as nothing installed because
  // it passes a fresh empty optional each round.
  if (done) *installed = std::move(*done);
}

void update_loop(shell::App& app, const base::Url& feed, LoopOptions options) {
  if (!options.builder) options.builder = UpdaterBuilder::from_context(app.context());
  std::mutex sleep_mutex;
  std::condition_variable_any woken;
  while (!options.stop.stop_requested()) {
    std::optional<std::string> installed;
    // `installed` can be lent by address because this thread waits here until the coroutine has
    // ended. The builder is passed by value, so an attempt changes its own copy.
    shell::Runtime::global().block_on([&] {
      return check_and_install_update(*options.builder, feed.href(), &installed);
    });
    if (installed) {
      announce(app, *installed);
      return;
    }
    std::unique_lock lock(sleep_mutex);
    // The predicate is constantly false, so a spurious wake-up goes back to sleep; only the
    // interval's end or a stop request ends the wait. The mutex guards no data, it is there
    // because the wait needs a lock.
    woken.wait_for(lock, options.stop, options.interval, [] { return false; });
  }
}

std::string update_ready_title(const std::string& version) {
  return "Brivet " + version + " is ready";
}

std::string update_ready_payload(const std::string& version) {
  nlohmann::ordered_json payload;
  payload["version"] = version;
  return payload.dump();
}

}  // namespace update
