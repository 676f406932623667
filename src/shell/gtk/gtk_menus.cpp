// The application menu bar of each decorated window, the items' activations and the shell's
// standard items.
#include "shell/gtk/gtk_menus.h"

#include <cctype>
#include <utility>

#include "shell/gtk/gtk_app.h"

namespace shell::gtk {

// Turns menu descriptions into GTK widgets and routes their activations back to the application. A
// new menu goes to fill_bar for each window in bars_, which rebuilds that window's bar through
// build_menu; a window created later gets its bar from the stored menu. Each activatable item
// carries a heap-allocated GtkItemData, which on_item_activate hands to activated. From there the
// work is posted to the application's loop and ends in deliver for plain and check items or in
// run_standard for standard ones. Tray menus keep their own map, and items built with an empty
// window label act on no window.
struct GtkItemData {
  GtkMenus* menus = nullptr;
  MenuItem::Kind kind = MenuItem::Kind::Plain;
  std::string id;
  // The mark at build time. A click does not update it, because activated uses it to undo the flip
  // GTK makes.
  bool checked = false;
  StandardAction action = StandardAction::Quit;
  std::string window_label;  // where a standard item acts; empty for a tray menu
};

namespace {

// Names outside the table go to GDK unchanged, so "F5" is looked up as "F5" while "PageUp" becomes
// "Page_Up". A name GDK does not know comes back as GDK_KEY_VoidSymbol, which the caller has to
// reject.
guint key_value(const std::string& key) {
  if (key.size() == 1) {
    // The cast keeps bytes above 127 from reaching tolower as negative values, which is undefined.
    // Letters are lowered because Shift travels in the modifier mask: "S" gives the keyval of "s".
    auto c = static_cast<unsigned char>(key[0]);
    return gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(c)));
  }
  static const std::map<std::string, const char*> names{
      {"Enter", "Return"},     {"Escape", "Escape"},   {"Space", "space"},   {"Tab", "Tab"},
      {"Backspace", "BackSpace"}, {"Delete", "Delete"}, {"Up", "Up"},       {"Down", "Down"},
      {"Left", "Left"},        {"Right", "Right"},     {"Home", "Home"},     {"End", "End"},
      {"PageUp", "Page_Up"},   {"PageDown", "Page_Down"}, {"Plus", "plus"},
  };
  auto it = names.find(key);
  return gdk_keyval_from_name(it != names.end() ? it->second : key.c_str());  // F1..F24 as named
}

// Translates the parsed text into a keyval and a modifier mask. With command_or_control, shift and
// the key "S", the mask is GDK_CONTROL_MASK | GDK_SHIFT_MASK and the keyval that of "s". Text that
// does not parse, or a key GTK will not accept, leaves the item without a shortcut but still
// clickable.
void add_accelerator(GtkWidget* item, GtkAccelGroup* accel, const std::string& text) {
  auto parsed = parse_accelerator(text);
  if (!parsed) return;  // the builders checked it
  guint modifiers = 0;
  // Command on macOS; Ctrl here.
  if (parsed->command_or_control || parsed->control) modifiers |= GDK_CONTROL_MASK;
  if (parsed->shift) modifiers |= GDK_SHIFT_MASK;
  if (parsed->alt) modifiers |= GDK_MOD1_MASK;
  if (parsed->super) modifiers |= GDK_SUPER_MASK;
  guint key = key_value(parsed->key);
  auto mask = static_cast<GdkModifierType>(modifiers);
  if (key == GDK_KEY_VoidSymbol || key == 0 || !gtk_accelerator_valid(key, mask)) return;
  // The shortcut emits the same "activate" signal as a click, so both take the path through
  // on_item_activate.
  gtk_widget_add_accelerator(item, "activate", accel, key, mask, GTK_ACCEL_VISIBLE);
}

void free_item_data(gpointer data) { delete static_cast<GtkItemData*>(data); }

void on_item_activate(GtkMenuItem* item, gpointer data) {
  auto* item_data = static_cast<GtkItemData*>(data);
  item_data->menus->activated(*item_data, item);
}

}  // namespace

GtkMenus::GtkMenus(GtkApp& app) : MenuHost(app), gtk_app_(app) {}

GtkMenus::~GtkMenus() = default;

// Recurses for submenus, passing the same label and accelerator group down, so nested shortcuts
// land in the one group of the window. The returned menu is not attached to anything; the caller
// has to give it an owner, as gtk_menu_item_set_submenu does.
GtkWidget* GtkMenus::build_menu(const std::vector<MenuItem>& items,
                                const std::string& window_label, GtkAccelGroup* accel) {
  GtkWidget* menu = gtk_menu_new();
  if (accel) gtk_menu_set_accel_group(GTK_MENU(menu), accel);
  for (const auto& entry : items) {
    GtkWidget* widget = nullptr;
    switch (entry.kind) {
      case MenuItem::Kind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::Submenu: {
        widget = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(entry.items, window_label, accel));
        // An enabled submenu with no entries is still greyed out, since opening it would show
        // nothing.
        gtk_widget_set_sensitive(widget, entry.enabled && !entry.items.empty());
        break;
      }
      case MenuItem::Kind::Check:
        widget = gtk_check_menu_item_new_with_label(entry.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked);
        break;
      case MenuItem::Kind::Plain:
      case MenuItem::Kind::Standard:
        widget = gtk_menu_item_new_with_label(entry.text.c_str());
        break;
    }
    if (entry.kind == MenuItem::Kind::Plain || entry.kind == MenuItem::Kind::Check ||
        entry.kind == MenuItem::Kind::Standard) {
      gtk_widget_set_sensitive(widget, entry.enabled);
      // The signal connection owns this data: its destroy notify deletes it when the item is
      // destroyed, so the pointer must not be kept beyond the handler.
      auto* data = new GtkItemData{this, entry.kind, entry.id, entry.checked, entry.action,
                                   window_label};
      // Connected after the check item's mark was set, so building it delivers nothing.
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), data,
                            [](gpointer d, GClosure*) { free_item_data(d); },
                            static_cast<GConnectFlags>(0));
      if (accel && entry.accelerator) add_accelerator(widget, accel, *entry.accelerator);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  return menu;
}

void GtkMenus::activated(GtkItemData& data, GtkMenuItem* item) {
  // Setting the mark below emits "activate" again and re-enters this method; without this check
  // one click would be delivered twice.
  if (restoring_) return;
  if (data.kind == MenuItem::Kind::Check) {
    // GTK has flipped the mark; the menu shows what was true when it was built until it is
    // rebuilt, so put the mark back.
    restoring_ = true;
    // For an item built unchecked, the click has made it active; setting it back to false restores
    // the built state, and the nested activation returns at the top.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), data.checked);
    restoring_ = false;
  }
  // Listeners may rebuild this very menu; they run once GTK has finished with the activation.
  if (data.kind == MenuItem::Kind::Standard) {
    // Copied out, because a rebuild before the posted call runs would destroy the item and free
    // data with it.
    StandardAction action = data.action;
    std::string label = data.window_label;
    (void)app().post([this, action, label] { run_standard(action, label); });
  } else {
    std::string id = data.id;
    (void)app().post([this, id] { deliver(id); });
  }
}

void GtkMenus::run_standard(StandardAction action, const std::string& window_label) {
  // Looked up when the action runs, not when it was clicked, so the window may be gone by then.
  // Actions that need a window then do nothing, while About and Quit still work.
  GtkWindowRecord* record = window_label.empty() ? nullptr : gtk_app_.find(window_label);
  auto edit = [&](const char* command) {
    if (record) webkit_web_view_execute_editing_command(record->view, command);
  };
  switch (action) {
    case StandardAction::About: {
      const auto& context = gtk_app_.context();
      gtk_show_about_dialog(record ? record->window : nullptr, "program-name",
                            context.product_name().c_str(), "version", context.version().c_str(),
                            nullptr);
      break;
    }
    case StandardAction::Quit:
      gtk_app_.exit(0);
      break;
    case StandardAction::CloseWindow:
      // A close request like the title bar's, so the window-event listener decides.
      if (record) gtk_window_close(record->window);
      break;
    case StandardAction::Undo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case StandardAction::Redo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case StandardAction::Cut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case StandardAction::Copy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case StandardAction::Paste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case StandardAction::SelectAll:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case StandardAction::ToggleFullscreen:
      if (record && record->fullscreen) {
        gtk_window_unfullscreen(record->window);
      } else if (record) {
        gtk_window_fullscreen(record->window);
      }
      break;
    case StandardAction::Minimize:
      if (record) gtk_window_iconify(record->window);
      break;
    case StandardAction::Zoom:
      if (record && gtk_window_is_maximized(record->window)) {
        gtk_window_unmaximize(record->window);
      } else if (record) {
        gtk_window_maximize(record->window);
      }
      break;
  }
}

// Moves the web view from the window into a vertical box below a new bar. The view must already be
// the window's child when this is called.
void GtkMenus::window_created(GtkWindowRecord* record) {
  // Panels without a frame (the island) carry no menu bar.
  if (!record->spec.decorations) return;
  GtkWidget* window = GTK_WIDGET(record->window);
  GtkWidget* view = GTK_WIDGET(record->view);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = gtk_menu_bar_new();
  // Removing the view drops the window's reference, which could be the last one; this one keeps
  // the view alive until the box holds its own.
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(window), view);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  g_object_unref(view);
  gtk_container_add(GTK_CONTAINER(window), box);
  // Only the box is shown here; whether the bar appears is left to fill_bar, which keeps it hidden
  // when there is no menu.
  gtk_widget_show(box);

  WindowBar& entry = bars_[record->label];
  entry.window = record->window;
  entry.bar = bar;
  g_signal_connect(window, "destroy", G_CALLBACK(&GtkMenus::on_window_destroy), this);
  fill_bar(record->label, entry);
}

// The signal passes only the widget, so the entry is found by window pointer rather than by label.
// Returning right after the erase matters, as the iterator is no longer valid.
void GtkMenus::on_window_destroy(GtkWidget* window, gpointer data) {
  auto* self = static_cast<GtkMenus*>(data);
  for (auto it = self->bars_.begin(); it != self->bars_.end(); ++it) {
    if (GTK_WIDGET(it->second.window) == window) {
      if (it->second.accel) g_object_unref(it->second.accel);
      self->bars_.erase(it);
      return;
    }
  }
}

// Rebuilds from scratch rather than updating items in place, so it serves both a new window and a
// changed menu. The entry holds one reference to its accelerator group, given up here or in
// on_window_destroy.
void GtkMenus::fill_bar(const std::string& label, WindowBar& entry) {
  // Drop the previous menus and their accelerators.
  GList* children = gtk_container_get_children(GTK_CONTAINER(entry.bar));
  // The list is a copy of the container's children, so destroying them while walking it is sound.
  for (GList* child = children; child; child = child->next) gtk_widget_destroy(GTK_WIDGET(child->data));
  g_list_free(children);
  if (entry.accel) {
    gtk_window_remove_accel_group(entry.window, entry.accel);
    g_object_unref(entry.accel);
    // Cleared because the return below may leave the entry without a group, and a stale pointer
    // would be released a second time later.
    entry.accel = nullptr;
  }
  if (!app_menu_ || app_menu_->items.empty()) {
    gtk_widget_hide(entry.bar);
    return;
  }
  entry.accel = gtk_accel_group_new();
  gtk_window_add_accel_group(entry.window, entry.accel);
  for (const auto& top : app_menu_->items) {
    GtkWidget* widget = nullptr;
    if (top.kind == MenuItem::Kind::Submenu) {
      widget = gtk_menu_item_new_with_label(top.text.c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(top.items, label, entry.accel));
      gtk_widget_set_sensitive(widget, top.enabled && !top.items.empty());
    } else {
      continue;  // the bar holds menus only: items live in its submenus
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(entry.bar), widget);
  }
  gtk_widget_show_all(entry.bar);
}

base::Result<void> GtkMenus::set_app_menu_impl(Menu menu) {
  // Stored before the loop, since fill_bar reads app_menu_ rather than taking the menu as an
  // argument.
  app_menu_ = std::move(menu);
  for (auto& [label, entry] : bars_) fill_bar(label, entry);
  return {};
}

base::Result<void> GtkMenus::create_tray_impl(TrayIconSpec spec) {
  // Checked before anything is created, so a duplicate id leaves the existing icon untouched.
  if (trays_.count(spec.id)) return base::err("a tray icon with the id `" + spec.id + "` already exists");
  auto tray = create_gtk_tray(*this, gtk_app_.context().identifier(), spec);
  if (!tray) return std::move(tray).take_error();
  trays_.emplace(spec.id, std::move(*tray));
  return {};
}

bool GtkMenus::has_tray_impl(const std::string& id) { return trays_.count(id) > 0; }

base::Result<void> GtkMenus::set_tray_menu_impl(const std::string& id, Menu menu) {
  auto it = trays_.find(id);
  if (it == trays_.end()) return base::err("no tray icon with the id `" + id + "`");
  set_gtk_tray_menu(*this, *it->second, menu);
  return {};
}

}  // namespace shell::gtk
