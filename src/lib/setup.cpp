/*
 * Picks the start address, brings the application's parts up in order and shows the main window
 * again on a reopen. The `Brivet` state comes first because the menus compare against it. A failed
 * menu bar, window or tray icon returns its error and skips the later steps.
 */
#include <cstdlib>
#include <memory>

#include "base/fatal.h"
#include "base/text.h"
#include "island/island.h"
#include "lib/menus.h"
#include "lib/run.h"
#include "lib/window_events.h"
#include "native/notifications.h"
#include "service/environment.h"
#include "service/main_window.h"
#include "update/loop.h"
#include "update/reopen.h"

namespace brivet {

base::Url startup_address(shell::App& app) {
  const char* value = std::getenv("BRIVET_URL");
  // A value that is not UTF-8 counts as unset, but an empty one is still parsed as a URL.
  if (value && base::is_valid_utf8(value)) {
    auto url = base::Url::parse(value);
    if (!url) base::fatal("BRIVET_URL must be a URL");
    return *url;
  }
  return environment_address(stored_environment(app), local_port(app));
}

base::Result<void> setup(shell::App& app) {
  app.manage(std::make_shared<Brivet>(startup_address(app)));
  if (auto menu = install_app_menu(app); !menu) return menu;
  std::string start_path = update::take_start_path(app);
  if (auto shown = show_main(app, start_path); !shown) return shown;
  if (auto tray = create_tray_icon(app); !tray) return tray;
  install_notification_delegate(app);
  setup_island(app);
  // Must exist before the observer is installed, since on_exit_fullscreen reads this state.
  app.manage(std::make_shared<HideAfterFullscreen>());
  observe_exit_fullscreen(app);
  update::start_updates(app);
  return {};
}

void on_run_event(shell::App& app, shell::RunEvent event) {
  if (event == shell::RunEvent::Reopen) (void)show_main(app, "/");
}

}  // namespace brivet
