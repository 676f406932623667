// Full screen of GTK windows: asked of the window record, set through GtkWindow, and left when a
// window-state event clears the full-screen flag.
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

}  // namespace shell::gtk
