// Plain values of the desktop shell: window settings, colours, policies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/url.h"

namespace shell {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class Theme { Light, Dark };

struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// The device a page asks to capture.
enum class DeviceKind { Microphone, Camera, Other };

// A policy's answer to a media-capture request; Ask leaves the decision to the user.
enum class PermissionAnswer { Grant, Deny, Ask };

// Decides a navigation of a window's web view (main frame, sub-frames and new-window requests):
// true lets it load. Called on the main thread.
using NavigationPolicy = std::function<bool(const base::Url& target)>;

// Decides one device kind of a media-capture request from the window with `window_label`.
// Called on the main thread.
using PermissionPolicy =
    std::function<PermissionAnswer(const std::string& window_label, DeviceKind kind)>;

// How a window is created. Sizes and positions are logical points.
struct WindowSpec {
  std::string label;
  base::Url url;
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  std::optional<Theme> theme;
  std::optional<Rgba> background;          // the window's background colour
  std::optional<Rgba> webview_background;  // the web view's background colour
  bool transparent_title_bar = false;      // title bar drawn by the page (full-size content)
  bool hidden_title = false;
  std::optional<Point> window_buttons_position;  // where macOS places close/minimise/zoom
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  bool transparent = false;  // window and web view draw no background
  bool decorations = true;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool shadow = true;
  bool accept_first_mouse = false;
  NavigationPolicy navigation_policy;  // empty: every navigation allowed
  PermissionPolicy permission_policy;  // empty: every request denied
};

}  // namespace shell
