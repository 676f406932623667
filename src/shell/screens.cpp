/*
 * Forwards each screen and panel call to its main-thread hook and hands back the result, so
 * backends need no thread switching of their own.
 */
#include "shell/screens.h"

#include "shell/app.h"

namespace shell {

std::optional<ScreenValues> ScreenHost::first_screen() {
  auto read = app_.run_on_main([this] { return first_screen_impl(); });
  // This is run_on_main's own failure; a missing screen arrives as an empty optional inside a
  // successful `read`.
  if (!read) return std::nullopt;
  return std::move(*read);
}

base::Result<void> ScreenHost::make_panel(const std::string& label) {
  return app_.run_on_main([&] { return make_panel_impl(label); });
}

base::Result<void> ScreenHost::set_panel_frame(const std::string& label, Rect frame) {
  return app_.run_on_main([&] { return set_panel_frame_impl(label, frame); });
}

base::Result<void> ScreenHost::order_front(const std::string& label) {
  return app_.run_on_main([&] { return order_front_impl(label); });
}

base::Result<void> ScreenHost::order_out(const std::string& label) {
  return app_.run_on_main([&] { return order_out_impl(label); });
}

}  // namespace shell
