// The window area on GTK: full screen asked of the window record, set through GtkWindow, and left
// when a window-state event clears the full-screen flag; minimising and maximising through
// GtkWindow; the title-bar preference from GtkSettings.
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_menus.h"

namespace shell::gtk {

GtkWindowState::GtkWindowState(GtkApp& app) : WindowStateHost(app), gtk_app_(app) {}

void GtkWindowState::window_created(GtkWindowRecord* record) {
  g_signal_connect(record->window, "window-state-event",
                   G_CALLBACK(&GtkWindowState::on_window_state), this);
}

gboolean GtkWindowState::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkWindowState*>(data);
  bool changed = (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  bool now = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (changed && !now) self->exited_fullscreen();
  return FALSE;
}

base::Result<bool> GtkWindowState::is_fullscreen_impl(const std::string& label) {
  GtkWindowRecord* record = gtk_app_.find(label);
  if (!record) return App::no_window(label);
  return record->fullscreen;
}

base::Result<void> GtkWindowState::set_fullscreen_impl(const std::string& label, bool fullscreen) {
  GtkWindowRecord* record = gtk_app_.find(label);
  if (!record) return App::no_window(label);
  if (fullscreen) {
    gtk_window_fullscreen(record->window);
  } else {
    gtk_window_unfullscreen(record->window);
  }
  return {};
}

TitleBarPreferences GtkWindowState::title_bar_preferences_impl() {
  // GTK's setting names what a double click on a title bar does; it is mapped onto the two keys
  // the double-click rule reads: "minimize" and "none" onto the action names "Minimize" and
  // "None", "toggle-maximize" (the default) onto no action and no minimising, and any other
  // value ("lower", "menu", ...) onto its own text.
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return {};
  gchar* value = nullptr;
  g_object_get(settings, "gtk-titlebar-double-click", &value, nullptr);
  std::string text = value ? value : "";
  g_free(value);
  if (text == "minimize") return {"Minimize", std::nullopt};
  if (text == "none") return {"None", std::nullopt};
  if (text == "toggle-maximize" || text.empty()) return {std::nullopt, false};
  return {text, std::nullopt};
}

void GtkWindowState::miniaturize_impl(const std::string& label) {
  if (GtkWindowRecord* record = gtk_app_.find(label)) gtk_window_iconify(record->window);
}

void GtkWindowState::toggle_maximize_impl(const std::string& label) {
  GtkWindowRecord* record = gtk_app_.find(label);
  if (!record) return;
  if (gtk_window_is_maximized(record->window)) {
    gtk_window_unmaximize(record->window);
  } else {
    gtk_window_maximize(record->window);
  }
}

}  // namespace shell::gtk
