// The shell's contract, as both backends must keep it: one suite of tests (contract_test.cpp) runs
// against the in-memory shell and against the GTK shell under a real X display. A driver per
// backend creates the application and reads back what the platform shows, or what the in-memory
// shell recorded in its place, and carries out what only a user or the platform does.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/screens.h"

namespace contract {

// What the application registered with the shell does in the test that runs; each test sets
// what it needs, and the driver clears them before the next.
struct Hooks {
  std::function<void(shell::App&, const std::string& label, shell::WindowEvent&)> window_event;
  std::function<void(shell::App&, shell::MenuEvent&)> menu;
};

// A script that marks, in the page it runs in, that it ran: scripts_run answers the names.
std::string marker_script(const std::string& name);

class ShellDriver {
 public:
  virtual ~ShellDriver() = default;

  // "memory" or "gtk".
  virtual std::string backend() const = 0;
  virtual shell::App& app() = 0;
  Hooks& hooks() { return hooks_; }
  // What the application registers: a window-event handler and a menu listener that hand on to
  // the hooks of the test that runs.
  shell::Builder hook_builder();

  // Starts a test afresh: no windows, no application menu, the first screen as it began, and
  // no hooks. Runs before each test.
  virtual void reset() = 0;

  // The address of a page that the test may load, served on loopback: "/plain", "/wide" (its
  // content measures 500 x 120 px with the browser's default body margin), "/frames" (ten
  // iframes, one under the other), "/refused".
  virtual std::string page(const std::string& path) const = 0;

  // --- what the platform shows (polling is the test's) ------------------------------------------
  // The window's content area while it is shown, in the shell's screen convention; none while it
  // is hidden. Where the backend does not place ordinary windows itself, x and y are 0.
  virtual std::optional<shell::Rect> shown_frame(const std::string& label) = 0;
  // The page's own idea of its viewport: innerWidth and innerHeight.
  virtual std::optional<shell::Size> page_size(const std::string& label) = 0;
  // Whether the window holds the keyboard focus.
  virtual bool has_focus(const std::string& label) = 0;
  // The page's address once it has loaded.
  virtual std::optional<std::string> page_url(const std::string& label) = 0;
  // The names of the marker scripts that ran in the window's page, in order.
  virtual std::vector<std::string> scripts_run(const std::string& label) = 0;
  // The titles of the window's menu bar, in order.
  virtual std::vector<std::string> menu_bar(const std::string& label) = 0;

  // --- what the user or the platform does -----------------------------------------------------
  // A click in the middle of the window.
  virtual void click(const std::string& label) = 0;
  // The user closes the window from its title bar (a window manager's close request).
  virtual void user_close(const std::string& label) = 0;
  // The user picks the item that `path` names from the window's menu bar; false when the bar has
  // no such item.
  virtual bool pick(const std::string& label, const std::vector<std::string>& path) = 0;
  // The page of the window asks to go to `address` (a link, or location.href).
  virtual void page_navigate(const std::string& label, const std::string& address) = 0;
  // The first screen takes the frame `frame` (x and y 0), and the platform tells of it; none puts
  // back the screen the test began with.
  virtual void change_screen(std::optional<shell::Size> size) = 0;

 protected:
  Hooks hooks_;
};

// The driver of the backend this test program was built for.
ShellDriver& driver();

}  // namespace contract
