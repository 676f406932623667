// The update thread: checks the production feed at start-up and then hourly, installs a newer
// verified release in the background, records it in `Ready`, and tells the main window's page
// and the user that it waits for a restart.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "base/url.h"
#include "shell/app.h"
#include "shell/runtime.h"
#include "update/facility.h"

namespace update {

// The managed state that holds the version of an installed update that waits for a restart.
// Empty in every new process; written at most once, by the update thread. Any thread.
class Ready {
 public:
  std::optional<std::string> version() const;
  void set(std::string version);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> version_;
};

// The update feed: the production address with the path "/api/desktop/latest.json"; none when
// the join fails.
std::optional<base::Url> feed_address();

// Registers `Ready` (unless one is registered) and starts the detached update thread. Main
// thread, from setup. Ends the process when the thread cannot be started.
void start_updates(shell::App& app);

// The switches that `start_updates` hands the facility. Only the test build of the app calls
// this, before it starts; the product never does, so its facility runs with every switch off.
void use_update_test_options(TestOptions options);

struct LoopOptions {
  std::chrono::milliseconds interval = std::chrono::hours(1);  // the sleep after an empty attempt
  // The facility's settings and running version, copied from the application's configuration
  // when the thread is started (none: copied when the loop starts).
  std::optional<UpdaterBuilder> builder;
  std::stop_token stop;  // the product never stops the loop
};

// The update thread's body: an attempt at once, then one an hour after each attempt that gave
// nothing; returns once an update has been installed and announced (or when `options.stop` is
// requested). A plain thread, never a runtime worker.
void update_loop(shell::App& app, const base::Url& feed, LoopOptions options = {});

// One attempt: a fresh updater from `builder` for the single feed address, the check, and for an
// offered release the download, verification and install. Leaves the installed version in
// `*installed`, or nothing when there was nothing to install or anything failed (errors are
// dropped). Runs on the shared runtime; its blocking work on a blocking thread.
shell::Task check_and_install_update(UpdaterBuilder builder, std::string feed,
                                     std::optional<std::string>* installed);

// The notification that announces an installed update.
std::string update_ready_title(const std::string& version);
inline constexpr const char* kUpdateReadyBody = "Restart Brivet to use it.";
// The "brivet://update-ready" payload: {"version":"..."}, compact.
std::string update_ready_payload(const std::string& version);

}  // namespace update
