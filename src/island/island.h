// The island: a small second window, labelled "island", that shows the service's island page in
// a borderless, transparent panel at the top centre of the first screen. This file builds the
// window and its policies, keeps the on/off marker and sets the island up at start-up.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/locking.h"
#include "base/result.h"
#include "base/url.h"
#include "shell/app.h"

namespace brivet {

inline constexpr const char* kIslandLabel = "island";

// The managed state that holds the size the island page last asked for, in points. Both values
// are finite and not negative; a 0 means the island is not shown. Any thread; the lock is held
// only while the pair is read or written.
class Island {
 public:
  Island(double width, double height) : width_(width), height_(height) {}

  shell::Size size() const {
    auto lock = base::lock_or_end<std::unique_lock<std::mutex>>(mutex_, kGuarded);
    return {width_, height_};
  }
  void store(double width, double height) {
    auto lock = base::lock_or_end<std::unique_lock<std::mutex>>(mutex_, kGuarded);
    width_ = width;
    height_ = height;
  }

 private:
  static constexpr std::string_view kGuarded = "the island's size";
  mutable std::mutex mutex_;
  double width_;
  double height_;
};

// The island-off marker, "island-off" in the application data folder; none without that folder.
std::optional<std::filesystem::path> island_off_file(shell::App& app);

// True unless the marker's status can be read (following links: a dangling link is absent).
// Without an application data folder the island is enabled. Any thread.
bool is_island_enabled(shell::App& app);

// The island page on `base`: "/desktop/island" at its origin, or `base` itself when the join
// fails.
base::Url island_page_address(const base::Url& base);

// How the island window is created: hidden, 1 x 1, transparent, undecorated, always on top, on
// every workspace, never focused, with the island's policies.
shell::WindowSpec island_window_spec(shell::App& app);

// Builds the island window unless one exists, and has it made a panel on the main thread.
// Fails with the shell's error when the window cannot be built or the hand-over fails.
// Main thread.
base::Result<void> open_island(shell::App& app);

// Makes the island window a panel: never key or main, above everything, on every workspace. Does
// nothing when there is no such window. Main thread.
void make_island_panel(shell::App& app, const std::string& label);

// The island's web view stays on the service's origin (and blob, data, about); anything else is
// refused and opened in the browser. Main thread.
bool island_navigation_policy(shell::App& app, const base::Url& target);

// The island's page gets no device at all, whatever its origin.
shell::PermissionAnswer island_permission_policy(const std::string& window_label,
                                                 shell::DeviceKind kind);

// At start-up: the Island state at (0, 0) unless one is managed, the screen-change observer, and
// the island window when enabled (an error is dropped). Main thread.
void setup_island(shell::App& app);

}  // namespace brivet
