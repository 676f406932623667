// The desktop shell: the one interface the system's code is written against. Backends (GTK +
// WebKitGTK for the product, in-memory for tests) fill in the protected *_impl hooks; the public
// calls may be made from any thread and carry window work to the main thread themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/fatal.h"
#include "base/result.h"
#include "base/url.h"
#include "shell/call.h"
#include "shell/context.h"
#include "shell/menus.h"
#include "shell/state.h"
#include "shell/types.h"

namespace shell {

class App;
class WindowStateHost;  // shell/window_state.h
class NotificationHost;  // shell/notifications.h
class ScreenHost;  // shell/screens.h

enum class RunEvent {
  Ready,
  Reopen,  // the app was opened again while it runs (Dock click; on Linux a second launch)
  Other,
};

struct WindowEvent {
  enum class Kind { CloseRequested, Other };
  Kind kind = Kind::Other;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

// The command handler: answers whether it handled the call's name.
using CommandHandler = std::function<bool(App& app, Call call)>;
using SetupHook = std::function<base::Result<void>(App& app)>;
using RunEventHandler = std::function<void(App& app, RunEvent event)>;
using WindowEventHandler =
    std::function<void(App& app, const std::string& label, WindowEvent& event)>;

// What the system registers before the application is built.
struct Builder {
  CommandHandler command_handler;
  SetupHook setup;
  WindowEventHandler window_event_handler;
  AppMenuHook app_menu;        // builds the application menu once while the app is built
  MenuListener menu_listener;  // the first of the application-wide menu listeners
};

// Where an event goes: every web view, or the windows with one label.
struct EventTarget {
  std::optional<std::string> label;  // none: every window
  static EventTarget all() { return {}; }
  static EventTarget window(std::string label) { return {std::move(label)}; }
};

class App {
 public:
  App(Builder builder, AppContext context);
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- threads ---------------------------------------------------------------------------------
  bool on_main_thread() const { return on_main_thread_impl(); }

  // Runs `task` on the main thread later. Fails when the event loop no longer takes work.
  base::Result<void> post(std::function<void()> task);

  // Runs `task` at once on the main thread, else posts it there as post() does and returns.
  base::Result<void> run_or_post(std::function<void()> task);

  // Runs `f` on the main thread and waits for its result; on the main thread it runs at once.
  // Answers f's result as a base::Result (f's own when it answers one), or the error of an event
  // loop that no longer takes work.
  template <class F, class R = std::invoke_result_t<F&>>
  base::flat_result_t<R> run_on_main(F f);

  // --- managed state -----------------------------------------------------------------------------
  template <class T>
  bool manage(std::shared_ptr<T> value) { return states_.manage(std::move(value)); }
  template <class T>
  T& state() const { return states_.get<T>(); }
  template <class T>
  std::shared_ptr<T> try_state() const { return states_.try_get<T>(); }

  // --- the application -------------------------------------------------------------------------
  const AppContext& context() const { return context_; }
  const Builder& builder() const { return builder_; }
  // The application data folder (identifier below the platform's data folder); none without a
  // home folder.
  std::optional<std::filesystem::path> app_data_dir() const;
  // Ends the process with `code` once the main thread has run it.
  void exit(int code);
  // Ends this process and starts the application again from the executable's path as it was at
  // start-up (where an installed update put the new version), with the same arguments. Returns
  // only when that could not be done (its reason) or in the in-memory backend, which records it.
  // Main thread.
  base::Result<void> restart() { return restart_impl(); }
  // Runs the event loop on the calling thread, which becomes the main thread: runs the setup hook
  // once the loop is ready (a setup error ends the process), then hands run events to `handler`.
  // Returns only to end the process.
  [[noreturn]] void run(RunEventHandler handler);

  // --- windows and web views, by label ---------------------------------------------------------
  // The error every window operation of every area gives for a label that names no window.
  static base::Error no_window(const std::string& label);
  bool has_window(const std::string& label);
  base::Result<void> create_window(WindowSpec spec);
  base::Result<void> show(const std::string& label);
  base::Result<void> hide(const std::string& label);
  base::Result<void> focus(const std::string& label);
  base::Result<void> unminimize(const std::string& label);
  base::Result<void> destroy(const std::string& label);
  base::Result<void> navigate(const std::string& label, const base::Url& url);
  base::Result<void> eval(const std::string& label, std::string script);
  base::Result<base::Url> current_url(const std::string& label);
  base::Result<void> set_theme(const std::string& label, Theme theme);
  base::Result<void> set_background(const std::string& label, Rgba colour);
  base::Result<void> set_webview_background(const std::string& label, Rgba colour);

  // --- outside the application -----------------------------------------------------------------
  // Opens an address in the user's browser (`open` on macOS, `xdg-open` elsewhere), started
  // directly without a shell and not waited for. Fails when the program cannot be started.
  base::Result<void> open_in_browser(const std::string& address) {
    return open_in_browser_impl(address);
  }
  // Asks the user for the local port in a dialog (blocking; call it off the main thread).
  // Answers the dialog's standard output when it ended with status 0, else none.
  std::optional<std::string> run_port_dialog(std::uint16_t port) {
    return run_port_dialog_impl(port);
  }

  // --- events to pages ---------------------------------------------------------------------------
  base::Result<void> emit(std::string_view event, const nlohmann::json& payload,
                          EventTarget target = EventTarget::all());
  // Emits a payload already written as JSON text, unchanged (for payloads whose keys must keep
  // their order). Any thread, like emit.
  base::Result<void> emit_text(std::string_view event, std::string payload_json,
                               EventTarget target = EventTarget::all());

  // --- menus, tray icons (shell/menus.h) and the window area (shell/window_state.h) --------------
  MenuHost& menus() const {
    if (!menus_) base::fatal("the shell has no menus");
    return *menus_;
  }
  WindowStateHost& window_state() const {
    if (!window_state_) base::fatal("the shell has no window state");
    return *window_state_;
  }

  // --- screens and the island panel (shell/screens.h) --------------------------------------------
  ScreenHost& screens() const {
    if (!screens_) base::fatal("the shell has no screens");
    return *screens_;
  }

  // --- notifications and the badge (shell/notifications.h) ---------------------------------------
  NotificationHost& notifications() const {
    if (!notifications_) base::fatal("the shell has no notifications");
    return *notifications_;
  }

 protected:
  // Backends install their menu and window-state hosts in their constructor.
  void set_menu_hosts(MenuHost* menus, WindowStateHost* window_state) {
    menus_ = menus;
    window_state_ = window_state;
  }

  // Backends install their notification host in their constructor.
  void set_notification_host(NotificationHost* host) { notifications_ = host; }

  // Backends install their screens in their constructor.
  void set_screen_host(ScreenHost* host) { screens_ = host; }

  virtual bool on_main_thread_impl() const = 0;
  virtual bool post_impl(std::function<void()> task) = 0;
  virtual void exit_impl(int code) = 0;
  virtual base::Result<void> restart_impl() = 0;
  // Runs the loop until the application exits; answers the exit code.
  virtual int run_impl(RunEventHandler handler) = 0;

  // Called on the main thread only.
  virtual bool has_window_impl(const std::string& label) = 0;
  virtual base::Result<void> create_window_impl(WindowSpec spec) = 0;
  virtual base::Result<void> show_impl(const std::string& label) = 0;
  virtual base::Result<void> hide_impl(const std::string& label) = 0;
  virtual base::Result<void> focus_impl(const std::string& label) = 0;
  virtual base::Result<void> unminimize_impl(const std::string& label) = 0;
  virtual base::Result<void> destroy_impl(const std::string& label) = 0;
  virtual base::Result<void> navigate_impl(const std::string& label, const base::Url& url) = 0;
  virtual base::Result<void> eval_impl(const std::string& label, std::string script) = 0;
  virtual base::Result<base::Url> current_url_impl(const std::string& label) = 0;
  virtual base::Result<void> set_theme_impl(const std::string& label, Theme theme) = 0;
  virtual base::Result<void> set_background_impl(const std::string& label, Rgba colour) = 0;
  virtual base::Result<void> set_webview_background_impl(const std::string& label,
                                                         Rgba colour) = 0;
  virtual base::Result<void> emit_impl(std::string_view event, std::string payload_json,
                                       const EventTarget& target) = 0;

  // Any thread.
  virtual base::Result<void> open_in_browser_impl(const std::string& address) = 0;
  virtual std::optional<std::string> run_port_dialog_impl(std::uint16_t port) = 0;

  // Runs the setup hook. Backends call it once on the main thread when the loop is ready, before
  // the Ready run event; the product's backend ends the process with setup_failure_message.
  base::Result<void> run_setup();
  static std::string setup_failure_message(const base::Error& error);


 private:
  Builder builder_;
  AppContext context_;
  StateRegistry states_;
  MenuHost* menus_ = nullptr;
  WindowStateHost* window_state_ = nullptr;
  NotificationHost* notifications_ = nullptr;
  ScreenHost* screens_ = nullptr;
};

// --- templates -------------------------------------------------------------------------------------

template <class F, class R>
base::flat_result_t<R> App::run_on_main(F f) {
  if (on_main_thread()) {
    if constexpr (std::is_void_v<R>) {
      f();
      return {};
    } else {
      return f();
    }
  }
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  auto posted = post([promise, f = std::move(f)]() mutable {
    if constexpr (std::is_void_v<R>) {
      f();
      promise->set_value();
    } else {
      promise->set_value(f());
    }
  });
  if (!posted) return std::move(posted).take_error();
  try {
    if constexpr (std::is_void_v<R>) {
      future.get();
      return {};
    } else {
      return future.get();
    }
  } catch (const std::future_error&) {
    return base::err("the event loop ended before it ran the task");
  }
}

}  // namespace shell
