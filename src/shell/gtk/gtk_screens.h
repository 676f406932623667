// The GTK screens: the primary monitor as the first screen, GdkScreen's change signals, and the
// island panel as an undecorated dock window that never takes focus. Private to src/shell/gtk/.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>

#include "shell/screens.h"

namespace shell::gtk {

class GtkApp;

class GtkScreens : public ScreenHost {
 public:
  // `app` outlives this.
  explicit GtkScreens(GtkApp& app);

  // GdkScreen signalled a change (main thread).
  void signalled();

 protected:
  std::optional<ScreenValues> first_screen_impl() override;
  base::Result<void> make_panel_impl(const std::string& label) override;
  base::Result<void> set_panel_frame_impl(const std::string& label, Rect frame) override;
  base::Result<void> order_front_impl(const std::string& label) override;
  base::Result<void> order_out_impl(const std::string& label) override;
  void watch_screens() override;

 private:
  void connect_signals();  // main thread, once
  void settle();           // main thread, once the signals of a change have arrived

  GtkApp& app_;
  bool connected_ = false;
  guint pending_ = 0;                      // the idle source that settles the signals
  std::optional<ScreenValues> reported_;  // the first screen as observers last heard of it
};

}  // namespace shell::gtk
