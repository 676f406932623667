// The first screen's shape as the island needs it (the notch and the menu bar), what the island
// page is told of it, and where the island panel goes. Coordinates: points, origin at the bottom
// left of the first screen, y growing upwards.
#pragma once

#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/screens.h"

namespace brivet {

struct Notch {
  double width = 0;
  double height = 0;
  friend bool operator==(const Notch&, const Notch&) = default;
};

struct ScreenGeometry {
  double x = 0, y = 0, width = 0, height = 0;  // the screen's frame
  std::optional<Notch> notch;
  double menu_bar_height = 0;
  friend bool operator==(const ScreenGeometry&, const ScreenGeometry&) = default;
};

// What the island page receives: the notch (or none) and the menu bar's height.
struct IslandScreen {
  std::optional<Notch> notch;
  double menu_bar_height = 24;
};

// {"notch":{"width":W,"height":H}|null,"menuBarHeight":M}, compact, numbers in the shortest form
// that reads back, whole numbers with ".0", values that are not finite as null.
std::string serialize_island_screen(const IslandScreen& screen);

// The shape of the screen whose platform values are `values`: a notch when the strips on both
// sides of it and the safe-area inset are positive, and the menu bar's height from the top of the
// visible frame (else the inset, else 24).
ScreenGeometry geometry_of_screen(const shell::ScreenValues& values);

// The first screen's geometry, read afresh; none off the main thread or without a screen.
std::optional<ScreenGeometry> screen_geometry(shell::App& app);

// The page's view of a geometry; without one, no notch and a menu bar of 24.
IslandScreen island_screen_of(const std::optional<ScreenGeometry>& geometry);

// Where a `width` x `height` island goes on `geometry`: centred (x rounded half away from zero),
// its top at the screen's top over a notch, else at the bottom of the menu bar.
shell::Rect island_frame(const ScreenGeometry& geometry, double width, double height);

// Reads the Island size and has the island window placed (or hidden) on the main thread. Does
// nothing without an island window. Any thread.
void position_island(shell::App& app);

// Places the panel `label` at the top centre and shows it, or hides it when either side is not
// positive. Does nothing without the window or a screen. Main thread.
void place_island_panel(shell::App& app, const std::string& label, double width, double height);

// On a change of the screens: tells the island page the new shape (on the main thread only, where
// the screen can be read) and places the island again. Any thread.
void on_screen_change(shell::App& app);

}  // namespace brivet
