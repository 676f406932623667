/*
 * Registers the application's hooks with the shell, builds the configuration and enters the event
 * loop. The configuration is built on a second thread while the caller waits, and is then moved
 * into the shell together with the builder.
 */
#include "lib/run.h"

#include <pthread.h>

#include <optional>

#include "base/fatal.h"
#include "lib/commands.h"
#include "lib/context.h"
#include "lib/menus.h"
#include "lib/window_events.h"
#include "shell/platform.h"

namespace brivet {

namespace {

constexpr size_t kConfigStackSize = 8 * 1024 * 1024;

// Builds the generated configuration on a thread of its own with an 8 MiB stack and waits for it.
shell::AppContext build_context_on_thread() {
  // Lives on the caller's stack and is written by the new thread. The join below keeps it alive
  // until that write is done, so the optional is filled when it is read.
  struct Job {
    std::optional<shell::AppContext> context;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigStackSize);
  pthread_t thread;
  int created = pthread_create(
      &thread, &attributes,
      [](void* arg) -> void* {
        pthread_setname_np(pthread_self(), "brivet-config");
        static_cast<Job*>(arg)->context = build_context(packaged_assets());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  // Checked before the join, because `thread` holds no usable handle when creation failed.
  if (created != 0) base::fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*job.context);
}

}  // namespace

shell::Builder make_builder() {
  shell::Builder builder;
  builder.app_menu = app_menu_hook;
  builder.menu_listener = on_app_menu;
  builder.setup = setup;
  builder.window_event_handler = on_window_event;
  builder.command_handler = dispatch_command;
  return builder;
}

void run() {
  shell::Builder builder = make_builder();
  shell::AppContext context = build_context_on_thread();
  auto app = shell::build_platform_app(std::move(builder), std::move(context));
  if (!app) base::fatal("Brivet could not start: " + app.error());
  (*app)->run(on_run_event);
}

}  // namespace brivet
