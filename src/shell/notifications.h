// The desktop's user-facing signals and title-bar behaviour: notifications and their clicks, the
// application's badge count, the user's title-bar double-click preference and the window actions
// that preference chooses between.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace shell {

// One notification as it is posted: delivered at once, with no sound, badge or extras.
struct NotificationPost {
  std::string identifier;  // comes back to the click handler unchanged
  std::string title;
  std::string body;
  friend bool operator==(const NotificationPost&, const NotificationPost&) = default;
};

// The user's title-bar double-click preference, in the terms of the two macOS user defaults it is
// decided by: the string `AppleActionOnDoubleClick` and the boolean
// `AppleMiniaturizeOnDoubleClick`, each absent when the user never set it. Other desktops map
// their own setting onto these keys.
struct TitleBarPreferences {
  std::optional<std::string> action_on_double_click;
  std::optional<bool> miniaturize_on_double_click;
  friend bool operator==(const TitleBarPreferences&, const TitleBarPreferences&) = default;
};

// A window the backend has found, ready for the title-bar actions.
struct NativeWindow {
  std::string label;
};

class NotificationHost {
 public:
  // Receives the identifier of a notification the user clicked (its default action). Dismissing a
  // notification, or any other action, calls nothing.
  using ClickHandler = std::function<void(const std::string& identifier)>;

  virtual ~NotificationHost() = default;

  // Whether this platform shows notifications only to a process that runs from an application
  // bundle (macOS: yes; desktops with a notification server: no). Any thread.
  virtual bool posting_needs_bundle() const = 0;

  // Posts one notification and returns at once, never waiting for the notification server; a
  // notification the server refuses or never receives is dropped silently. Any thread.
  virtual void post(NotificationPost notification) = 0;

  // Installs the handler for clicks; it runs on the main thread. Replaces an earlier handler.
  // Any thread.
  virtual void set_click_handler(ClickHandler handler) = 0;

  // Shows `count` on the application's badge, or clears it with none, through the window `label`.
  // Fails with the shell's error text. Any thread.
  virtual base::Result<void> set_badge_count(const std::string& label,
                                             std::optional<std::int64_t> count) = 0;

  // The user's title-bar double-click preference, read afresh on every call. Any thread.
  virtual TitleBarPreferences title_bar_preferences() = 0;

  // The window `label`; fails with the shell's error text when there is none. Any thread.
  virtual base::Result<NativeWindow> native_window(const std::string& label) = 0;
  // Minimises the window to the Dock or task bar. Main thread.
  virtual void miniaturize(const NativeWindow& window) = 0;
  // Zooms the window: toggles between its maximised and its own size. Main thread.
  virtual void zoom(const NativeWindow& window) = 0;
};

}  // namespace shell
