// The GTK 3 + WebKitGTK shell: a GtkApplication whose windows each hold one web view, and the
// page bridge's transports (the "ipc" URI scheme and the "ipc" script-message handler).
// Private to src/shell/gtk/.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/gtk/gtk_menus.h"
#include "shell/gtk/gtk_notifications.h"
#include "shell/gtk/gtk_screens.h"

namespace shell::gtk {

// One window and its web view. Touched on the main thread only.
struct GtkWindowRecord {
  std::string label;
  WindowSpec spec;  // the policies live on here
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkCssProvider* background = nullptr;
  std::optional<Rgba> background_colour;  // the window's, as last set
  bool failure_page_loading = false;      // the page that tells of a failed load is on its way
  bool fullscreen = false;
  // The pointer press in the web view that a drag region's start_dragging continues.
  std::optional<GdkEventButton> press;
  class GtkApp* app = nullptr;
};

class GtkApp : public App, private BridgeHost {
 public:
  GtkApp(Builder builder, AppContext context);
  ~GtkApp() override;

  // --- used by the signal handlers of this backend (main thread) -------------------------------
  GtkWindowRecord* find(const std::string& label);
  GtkWindowRecord* find_view(WebKitWebView* view);
  Bridge& bridge() { return bridge_; }
  void forget(GtkWindowRecord* record);  // the window was destroyed
  void handle_ipc_request(WebKitURISchemeRequest* request);
  void handle_packaged_request(WebKitURISchemeRequest* request);
  void handle_script_message(GtkWindowRecord* record, const std::string& message);
  void close_requested(GtkWindowRecord* record, bool& keep);

 protected:
  bool on_main_thread_impl() const override;
  bool post_impl(std::function<void()> task) override;
  void exit_impl(int code) override;
  base::Result<void> restart_impl() override;  // gtk_restart.cpp
  int run_impl(RunEventHandler handler) override;

  bool has_window_impl(const std::string& label) override;
  base::Result<void> create_window_impl(WindowSpec spec) override;
  base::Result<void> show_impl(const std::string& label) override;
  base::Result<void> hide_impl(const std::string& label) override;
  base::Result<void> focus_impl(const std::string& label) override;
  base::Result<void> unminimize_impl(const std::string& label) override;
  base::Result<void> destroy_impl(const std::string& label) override;
  base::Result<void> navigate_impl(const std::string& label, const base::Url& url) override;
  base::Result<void> eval_impl(const std::string& label, std::string script) override;
  base::Result<base::Url> current_url_impl(const std::string& label) override;
  base::Result<void> set_theme_impl(const std::string& label, Theme theme) override;
  base::Result<void> set_background_impl(const std::string& label, Rgba colour) override;
  base::Result<void> set_webview_background_impl(const std::string& label, Rgba colour) override;
  base::Result<void> emit_impl(std::string_view event, std::string payload_json,
                               const EventTarget& target) override;

  base::Result<void> open_in_browser_impl(const std::string& address) override;
  std::optional<std::string> run_port_dialog_impl(std::uint16_t port) override;

 private:
  base::Result<void> toggle_maximize(const std::string& label) override;
  base::Result<void> start_dragging(const std::string& label) override;

  static void on_activate(GApplication* application, gpointer self);
  void register_schemes();

  GtkApplication* application_ = nullptr;
  std::thread::id main_thread_;
  std::atomic<bool> loop_ended_{false};
  std::optional<int> exit_code_;
  RunEventHandler run_handler_;
  bool activated_ = false;
  bool schemes_registered_ = false;
  std::map<std::string, std::unique_ptr<GtkWindowRecord>> windows_;
  Bridge bridge_;
  GtkMenus menus_{*this};
  GtkWindowState window_state_{*this};
  GtkNotifications notification_host_{*this};
  GtkScreens screens_{*this};
};

// Reaps, as they end, the children this process has before it started any: those an earlier
// program of the process left behind across the exec of a restart (gtk_restart.cpp).
void reap_inherited_children();

// The page a window shows when loading `address` failed with `error`, drawn in the window's
// `background` (gtk_window.cpp).
std::string load_failed_page(const std::string& address, const std::string& error,
                             Rgba background);

// Signal wiring of a window and its web view (gtk_window.cpp).
void connect_window_signals(GtkWindowRecord* record);

}  // namespace shell::gtk
