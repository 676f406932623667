// Tray icons through libayatana-appindicator: the icon is written as a PNG file that the
// indicator loads by name from a folder of this application's own, and the menu is a GtkMenu.
// Without a tray host (no StatusNotifierWatcher on the bus, as under Xvfb) the indicator is still
// created; showing it is the host's business.
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <system_error>

#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_menus.h"

namespace shell::gtk {

class GtkTray {
 public:
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // owned through the reference taken when it was set
};

void GtkTrayDeleter::operator()(GtkTray* tray) const {
  if (!tray) return;
  if (tray->indicator) g_object_unref(tray->indicator);
  if (tray->menu) g_object_unref(tray->menu);
  delete tray;
}

namespace {

// Writes the icon where the indicator can load it; answers the folder.
base::Result<std::filesystem::path> write_icon(const std::string& identifier,
                                               const std::string& name,
                                               const base::RgbaImage& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.pixels.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return base::err("the tray icon's image is empty or has the wrong size");
  }
  // A folder of this application below the user's runtime folder (private to the user where the
  // session provides one); each start writes the same picture again.
  std::filesystem::path folder =
      std::filesystem::path(g_get_user_runtime_dir()) / (identifier + "-tray");
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return base::err("could not make the tray icon's folder: " + error.message());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
  GError* gerror = nullptr;
  std::string file = (folder / (name + ".png")).string();
  gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &gerror, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = gerror ? gerror->message : "unknown error";
    g_clear_error(&gerror);
    return base::err("could not write the tray icon: " + message);
  }
  return folder;
}

}  // namespace

void set_gtk_tray_menu(GtkMenus& menus, GtkTray& tray, const Menu& menu) {
  GtkWidget* built = menus.build_menu(menu.items, "", nullptr);
  g_object_ref_sink(built);
  app_indicator_set_menu(tray.indicator, GTK_MENU(built));
  if (tray.menu) {
    gtk_widget_destroy(tray.menu);
    g_object_unref(tray.menu);
  }
  tray.menu = built;
}

base::Result<GtkTrayPtr> create_gtk_tray(GtkMenus& menus, const std::string& identifier,
                                         const TrayIconSpec& spec) {
  if (spec.id.empty()) return base::err("a tray icon needs an id");
  std::string name = "tray-" + spec.id;
  auto folder = write_icon(identifier, name, spec.icon);
  if (!folder) return std::move(folder).take_error();

  GtkTrayPtr tray(new GtkTray);
  std::string indicator_id = identifier + "-" + spec.id;
  tray->indicator = app_indicator_new_with_path(indicator_id.c_str(), name.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                folder->c_str());
  if (!tray->indicator) return base::err("the tray icon could not be created");
  // A template image is one that macOS recolours for the menu bar; indicators show the picture
  // as it is, and always open the menu on a click.
  app_indicator_set_icon_full(tray->indicator, name.c_str(), spec.tooltip.c_str());
  app_indicator_set_title(tray->indicator, spec.tooltip.c_str());
  set_gtk_tray_menu(menus, *tray, spec.menu);
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

}  // namespace shell::gtk
