#include "island/commands.h"

#include <unistd.h>

#include <cmath>

#include "base/file.h"
#include "island/island.h"
#include "service/environment.h"
#include "service/main_window.h"
#include "service/open_thread.h"
#include "shell/args.h"

namespace brivet {

IslandScreen island_screen(shell::App& app) {
  // Off the main thread this waits for the main thread's answer; none when it cannot give one.
  auto geometry = app.run_on_main([&app] { return screen_geometry(app); });
  return island_screen_of(geometry ? *geometry : std::nullopt);
}

void island_layout(shell::App& app, double width, double height) {
  auto& island = app.state<Island>();
  if (std::isfinite(width) && std::isfinite(height)) {
    island.store(width > 0 ? width : 0, height > 0 ? height : 0);
  } else {
    island.store(0, 0);
  }
  position_island(app);
}

void island_open_thread(shell::App& app, const std::string& thread_id) {
  (void)show_main(app, "/");
  open_thread(app, thread_id);
}

void island_open_brivet(shell::App& app) { (void)show_main(app, "/"); }

base::Result<void> set_island_enabled(shell::App& app, bool enabled) {
  auto marker = island_off_file(app);
  if (!marker) return base::err("no place to keep it");
  if (enabled) {
    // unlink, not remove: a folder of that name stays, and keeps the island off at the next start.
    (void)::unlink(marker->c_str());
    return open_island(app);
  }
  if (auto made = base::create_dirs(marker->parent_path()); !made) return made;
  if (auto written = base::write_file(*marker, ""); !written) return written;
  // Only once the marker is written: a failed switch leaves the island as it was.
  if (app.has_window(kIslandLabel)) (void)app.destroy(kIslandLabel);
  app.state<Island>().store(0, 0);
  return {};
}

void reload_island(shell::App& app) {
  if (!app.has_window(kIslandLabel)) return;
  base::Url base = base_address(app);
  (void)app.hide(kIslandLabel);
  // Hidden until the new page asks for a size; screen changes in between place nothing.
  app.state<Island>().store(0, 0);
  (void)app.navigate(kIslandLabel, island_page_address(base));
}

// --- page commands ---------------------------------------------------------------------------------

void island_screen_command(shell::App& app, const shell::Call& call) {
  call.answer.ok_text(serialize_island_screen(island_screen(app)));
}

void island_layout_command(shell::App& app, const shell::Call& call) {
  shell::Args args(call);
  auto width = args.get<double>("width");
  if (!width) return call.answer.fail(width.error());
  auto height = args.get<double>("height");
  if (!height) return call.answer.fail(height.error());
  island_layout(app, *width, *height);
  call.answer.ok_null();
}

void island_open_thread_command(shell::App& app, const shell::Call& call) {
  shell::Args args(call);
  auto thread_id = args.get<std::string>("threadId");
  if (!thread_id) return call.answer.fail(thread_id.error());
  island_open_thread(app, *thread_id);
  call.answer.ok_null();
}

void island_open_brivet_command(shell::App& app, const shell::Call& call) {
  island_open_brivet(app);
  call.answer.ok_null();
}

void island_enabled_command(shell::App& app, const shell::Call& call) {
  call.answer.ok(nlohmann::json(is_island_enabled(app)));
}

void set_island_enabled_command(shell::App& app, const shell::Call& call) {
  shell::Args args(call);
  auto enabled = args.get<bool>("enabled");
  if (!enabled) return call.answer.fail(enabled.error());
  auto switched = set_island_enabled(app, *enabled);
  if (!switched) return call.answer.fail(switched.error());
  call.answer.ok_null();
}

}  // namespace brivet
