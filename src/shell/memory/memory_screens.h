// The in-memory screens: a screen that tests set (or none), screen changes that tests post, and
// exact records of every panel operation.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/screens.h"

namespace shell::memory {

struct PanelFrame {
  std::string label;
  Rect frame;
  friend bool operator==(const PanelFrame&, const PanelFrame&) = default;
};

// One panel operation, in the order the shell was asked for them.
struct PanelOperation {
  enum class Kind { MakePanel, SetFrame, OrderFront, OrderOut };
  Kind kind;
  std::string label;
  Rect frame;  // SetFrame only
  friend bool operator==(const PanelOperation&, const PanelOperation&) = default;
};

class MemoryScreens : public ScreenHost {
 public:
  // `app` answers which thread is the main one and holds the windows; it outlives this.
  explicit MemoryScreens(App& app) : ScreenHost(app), app_(app) {}

  // --- what the test sets or does (any thread) ---------------------------------------------------
  // The first screen from now on; none: no screen at all. A new in-memory app has none.
  void set_screen(std::optional<ScreenValues> screen);
  // The platform reports a screen change on the calling thread.
  void post_screen_change();
  // The platform reports a screen change on the main thread, and this waits for the observers.
  void post_screen_change_on_main();

  // --- records (any thread) ------------------------------------------------------------------------
  std::vector<PanelOperation> operations() const;
  std::vector<std::string> panels() const;        // labels made into panels, in order
  std::vector<PanelFrame> frames() const;         // frames set, in order
  std::size_t observer_count() const;

 protected:
  // --- ScreenHost ----------------------------------------------------------------------------------
  std::optional<ScreenValues> first_screen_impl() override;
  // Each fails as a window operation does when no window has the label. Order front and order out
  // show and hide the window in the app's records (without focusing it).
  base::Result<void> make_panel_impl(const std::string& label) override;
  base::Result<void> set_panel_frame_impl(const std::string& label, Rect frame) override;
  base::Result<void> order_front_impl(const std::string& label) override;
  base::Result<void> order_out_impl(const std::string& label) override;

 private:
  base::Result<void> record(PanelOperation operation);

  App& app_;
  mutable std::mutex mutex_;
  std::optional<ScreenValues> screen_;
  std::vector<PanelOperation> operations_;
};

}  // namespace shell::memory
