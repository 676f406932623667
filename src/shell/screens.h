// Screens and the island panel: the first screen's shape, screen-change observers, and the panel
// operations that keep a small window floating above everything without ever taking focus.
//
// Coordinates follow AppKit's convention whatever the backend: points, origin at the bottom left
// of the first screen, y growing upwards. A backend whose platform counts from the top left (GTK)
// converts in both directions itself.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "shell/observers.h"

namespace shell {

class App;

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// What the platform tells of the first screen (the one that holds the menu bar).
struct ScreenValues {
  Rect frame;                             // the whole screen
  Rect visible_frame;                     // without the menu bar and the Dock (or panels)
  double safe_area_top = 0;               // the top inset of the safe area (a notch's height)
  double auxiliary_top_left_width = 0;    // the usable strip left of a notch
  double auxiliary_top_right_width = 0;   // the usable strip right of a notch
  friend bool operator==(const ScreenValues&, const ScreenValues&) = default;
};

// Every public method may be called from any thread: the ones that touch the platform carry the
// work to the main thread and wait for it there. Every `*_impl` runs on the main thread only.
class ScreenHost {
 public:
  // `app` outlives this.
  explicit ScreenHost(App& app) : app_(app) {}
  virtual ~ScreenHost() = default;

  // The first screen's values; none when there is no screen (or the event loop has ended). Read
  // afresh on every call.
  std::optional<ScreenValues> first_screen();

  // Adds an observer of screen-parameter changes (screens added, removed, resized or rearranged).
  // It runs synchronously on whatever thread the platform reports the change on, and is kept for
  // the life of the process. May be called on any thread.
  void observe_screen_changes(std::function<void()> observer) {
    observers_.add(std::move(observer));
    watch_screens();
  }

  // --- panel operations on the window labelled `label` -------------------------------------------

  // Makes the window a panel: never key or main (no keyboard focus, a click does not activate
  // the application), above ordinary windows, on every workspace, without a frame or shadow, left
  // out of window lists, and placed exactly where set_panel_frame says.
  base::Result<void> make_panel(const std::string& label);
  // Moves and sizes the window to `frame` (screen convention above).
  base::Result<void> set_panel_frame(const std::string& label, Rect frame);
  // Shows the window in front without activating the application or focusing the window.
  base::Result<void> order_front(const std::string& label);
  // Hides the window.
  base::Result<void> order_out(const std::string& label);

 protected:
  virtual std::optional<ScreenValues> first_screen_impl() = 0;
  virtual base::Result<void> make_panel_impl(const std::string& label) = 0;
  virtual base::Result<void> set_panel_frame_impl(const std::string& label, Rect frame) = 0;
  virtual base::Result<void> order_front_impl(const std::string& label) = 0;
  virtual base::Result<void> order_out_impl(const std::string& label) = 0;

  // Makes sure the platform's screen changes are heard; called with every new observer, on the
  // thread that added it.
  virtual void watch_screens() {}
  // Backends call it when the platform reports a change, on the thread it reports it on.
  void screens_changed() const { observers_.notify(); }
  std::size_t observers() const { return observers_.size(); }

 private:
  App& app_;
  ObserverList<> observers_;
};

}  // namespace shell
