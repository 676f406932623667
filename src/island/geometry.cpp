#include "island/geometry.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "island/island.h"

namespace brivet {

namespace {

constexpr double kDefaultMenuBarHeight = 24;

// The shortest decimal text that reads back to `value`: plain notation while the decimal point
// falls within 16 digits of the first one or the value is at least 1e-5 ("24.0", "0.1",
// "0.00001"), else scientific with an unsigned-when-positive exponent ("1e21", "1.5e-7").
std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "null";
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));

  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  // value = 0.DIGITS x 10^kk, and DIGITS x 10^k
  int length = static_cast<int>(digits.size());
  int kk = exponent + 1;
  int k = kk - length;

  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits.front();
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

std::string serialize_island_screen(const IslandScreen& screen) {
  std::string out = "{\"notch\":";
  if (screen.notch) {
    out += "{\"width\":" + json_number(screen.notch->width) +
           ",\"height\":" + json_number(screen.notch->height) + "}";
  } else {
    out += "null";
  }
  out += ",\"menuBarHeight\":" + json_number(screen.menu_bar_height) + "}";
  return out;
}

ScreenGeometry geometry_of_screen(const shell::ScreenValues& values) {
  const shell::Rect& frame = values.frame;
  const shell::Rect& visible = values.visible_frame;
  double inset = values.safe_area_top;
  double left = values.auxiliary_top_left_width;
  double right = values.auxiliary_top_right_width;

  ScreenGeometry geometry;
  geometry.x = frame.x;
  geometry.y = frame.y;
  geometry.width = frame.width;
  geometry.height = frame.height;

  // The notch is what the two strips beside it leave of the top edge. Every comparison with a
  // value that is not a number is false, so NaN anywhere means no notch.
  double notch_width = frame.width - left - right;
  if (notch_width > 0 && left > 0 && right > 0 && inset > 0) {
    geometry.notch = Notch{notch_width, inset};
  }

  double menu_bar = (frame.y + frame.height) - (visible.y + visible.height);
  if (menu_bar > 0) {
    geometry.menu_bar_height = menu_bar;
  } else if (inset > 0) {
    geometry.menu_bar_height = inset;  // the menu bar hides, the notch's band stays
  } else {
    geometry.menu_bar_height = kDefaultMenuBarHeight;
  }
  return geometry;
}

std::optional<ScreenGeometry> screen_geometry(shell::App& app) {
  // Off the main thread there is no geometry: a screen change reported there sends no event.
  if (!app.on_main_thread()) return std::nullopt;
  auto values = app.screens().first_screen();
  if (!values) return std::nullopt;
  return geometry_of_screen(*values);
}

IslandScreen island_screen_of(const std::optional<ScreenGeometry>& geometry) {
  if (!geometry) return {std::nullopt, kDefaultMenuBarHeight};
  return {geometry->notch, geometry->menu_bar_height};
}

shell::Rect island_frame(const ScreenGeometry& geometry, double width, double height) {
  double x = std::round((geometry.width - width) * 0.5 + geometry.x);
  double top = geometry.notch ? 0 : geometry.menu_bar_height;
  double y = geometry.y + geometry.height - top - height;
  return {x, y, width, height};
}

void position_island(shell::App& app) {
  shell::Size size = app.state<Island>().size();
  if (!app.has_window(kIslandLabel)) return;
  // Even (0, 0) is handed over, so that the panel is hidden.
  auto place = [&app, size] { place_island_panel(app, kIslandLabel, size.width, size.height); };
  (void)app.run_or_post(place);
}

void place_island_panel(shell::App& app, const std::string& label, double width, double height) {
  if (!app.has_window(label)) return;
  auto geometry = screen_geometry(app);
  if (!geometry) return;
  shell::ScreenHost& screens = app.screens();
  if (!(width > 0) || !(height > 0)) {
    (void)screens.order_out(label);
    return;
  }
  (void)screens.set_panel_frame(label, island_frame(*geometry, width, height));
  (void)screens.order_front(label);
}

void on_screen_change(shell::App& app) {
  if (auto geometry = screen_geometry(app)) {
    (void)app.emit_text("desktop://island-screen",
                        serialize_island_screen(island_screen_of(geometry)),
                        shell::EventTarget::window(kIslandLabel));
  }
  if (app.try_state<Island>()) position_island(app);
}

}  // namespace brivet
