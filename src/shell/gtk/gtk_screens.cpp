// GTK counts from the top left of the whole X screen with y growing downwards; the shell's screen
// convention counts from the bottom left of the first screen with y growing upwards. The first
// screen is the primary monitor (monitor 0 when none is marked primary). Linux has no notch: the
// safe-area inset and the auxiliary strips are 0.
#include "shell/gtk/gtk_screens.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "shell/gtk/gtk_app.h"

namespace shell::gtk {

namespace {

GdkMonitor* first_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_monitor(display, 0);
}

// Converts between GTK's rectangles and the shell's around the first monitor's geometry: x is
// counted from its left edge, y upwards from its bottom edge.
struct Flip {
  GdkRectangle first;

  Rect to_screen(const GdkRectangle& r) const {
    double bottom = static_cast<double>(first.y) + first.height;
    return {static_cast<double>(r.x - first.x), bottom - (static_cast<double>(r.y) + r.height),
            static_cast<double>(r.width), static_cast<double>(r.height)};
  }

  // GTK's top-left position of a rectangle given in the shell's convention.
  std::pair<double, double> to_gtk(const Rect& r) const {
    double bottom = static_cast<double>(first.y) + first.height;
    return {r.x + first.x, bottom - (r.y + r.height)};
  }
};

std::optional<Flip> first_flip() {
  GdkMonitor* monitor = first_monitor();
  if (!monitor) return std::nullopt;
  Flip flip{};
  gdk_monitor_get_geometry(monitor, &flip.first);
  return flip;
}

// X counts sizes and positions in 16 bits: a panel is at most 32767 pixels wide and high, and
// starts within the signed 16-bit range. Sizes beyond the screen are not shown anyway; larger ones
// would only make GTK warn, or stall while it tries.
constexpr double kMaxExtent = 32767;
constexpr double kMinPosition = -32768;

gint panel_extent(double value) {
  if (!(value >= 1)) return 1;  // not a number too
  return static_cast<gint>(std::lround(std::min(value, kMaxExtent)));
}

gint panel_position(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<gint>(std::lround(std::clamp(value, kMinPosition, kMaxExtent)));
}

void on_screen_signal(GdkScreen*, gpointer data) { static_cast<GtkScreens*>(data)->signalled(); }

}  // namespace

GtkScreens::GtkScreens(GtkApp& app) : ScreenHost(app), app_(app) {}

std::optional<ScreenValues> GtkScreens::first_screen_impl() {
  GdkMonitor* monitor = first_monitor();
  if (!monitor) return std::nullopt;
  Flip flip{};
  gdk_monitor_get_geometry(monitor, &flip.first);
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  ScreenValues values;
  values.frame = flip.to_screen(flip.first);
  values.visible_frame = flip.to_screen(work);
  return values;
}

void GtkScreens::watch_screens() {
  (void)app_.run_or_post([this] { connect_signals(); });
}

void GtkScreens::connect_signals() {
  if (connected_) return;
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return;
  connected_ = true;
  reported_ = first_screen();
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_screen_signal), this);
  g_signal_connect(screen, "size-changed", G_CALLBACK(on_screen_signal), this);
}

void GtkScreens::signalled() {
  // One change of the screen reaches GDK as several signals (the X screen's size, then each
  // monitor): they are answered together once GDK has taken them all in.
  if (pending_) return;
  pending_ = g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkScreens*>(data);
        self->pending_ = 0;
        self->settle();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkScreens::settle() {
  // Observers hear of a change of the first screen's frame or work area once; signals that
  // leave both as they were (another monitor changed, or a change already reported) are not a
  // change of the first screen.
  std::optional<ScreenValues> now = first_screen();
  if (now == reported_) return;
  reported_ = now;
  screens_changed();
}

base::Result<void> GtkScreens::make_panel_impl(const std::string& label) {
  GtkWindowRecord* record = app_.find(label);
  if (!record) return App::no_window(label);
  GtkWindow* window = record->window;
  // A dock: window managers keep it above ordinary windows and on every workspace, leave it out
  // of task lists and window cycling, never focus it on a click, and do not push it out of the
  // area of their own panels, so it stays exactly where it is put.
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DOCK);
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_stick(window);
  gtk_window_set_decorated(window, FALSE);
  // Resizable for GTK, so that the frame's size holds rather than the page's natural size; the
  // size hints that set_panel_frame gives leave no other size to choose.
  gtk_window_set_resizable(window, TRUE);
  return {};
}

base::Result<void> GtkScreens::set_panel_frame_impl(const std::string& label, Rect frame) {
  GtkWindowRecord* record = app_.find(label);
  if (!record) return App::no_window(label);
  auto flip = first_flip();
  if (!flip) return base::err("there is no screen");
  auto [x, y] = flip->to_gtk(frame);
  gint width = panel_extent(frame.width);
  gint height = panel_extent(frame.height);
  // The size is the hints' only size, whatever the page's content would like: a window that is
  // not resizable would take the web view's natural size (its content's) instead. The hints keep
  // a window manager from choosing another size too.
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(record->window, nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(record->window, width, height);
  gtk_window_move(record->window, panel_position(x), panel_position(y));
  return {};
}

base::Result<void> GtkScreens::order_front_impl(const std::string& label) {
  GtkWindowRecord* record = app_.find(label);
  if (!record) return App::no_window(label);
  // Shown, not presented: presenting would ask the window manager for focus.
  gtk_widget_show(GTK_WIDGET(record->window));
  if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(record->window))) {
    gdk_window_raise(native);
  }
  return {};
}

base::Result<void> GtkScreens::order_out_impl(const std::string& label) {
  GtkWindowRecord* record = app_.find(label);
  if (!record) return App::no_window(label);
  gtk_widget_hide(GTK_WIDGET(record->window));
  return {};
}

}  // namespace shell::gtk
