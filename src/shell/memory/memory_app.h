// The in-memory shell: a real event-loop thread and exact records of every window, script, event
// and outside program, for fast tests of commands, menus and policies.
#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/memory/memory_menus.h"
#include "shell/memory/memory_notifications.h"
#include "shell/memory/memory_screens.h"
#include "shell/policy.h"

namespace shell::memory {

struct MemoryWindow {
  WindowSpec spec;
  base::Url url;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  Theme theme = Theme::Dark;
  std::optional<Rgba> background;
  std::optional<Rgba> webview_background;
  std::vector<std::string> scripts;  // evaluated, in order
  std::vector<base::Url> loads;      // navigations that the policy let load, in order
  bool maximized = false;            // toggled by the bridge's window commands
  bool fullscreen = false;           // set it through inspect() to test full-screen paths
  int drags = 0;                     // window moves the page started from a drag region
};

struct EmittedEvent {
  std::string event;
  std::string payload;  // JSON text
  std::optional<std::string> target;
};

class MemoryApp : public App, private BridgeHost {
 public:
  explicit MemoryApp(Builder builder = {}, AppContext context = default_context());
  ~MemoryApp() override;

  static AppContext default_context();

  // Runs the setup hook on the loop thread and answers its result.
  base::Result<void> start();
  // Delivers a run event to `handler` on the loop thread.
  void deliver_run_event(const RunEventHandler& handler, RunEvent event);

  // --- what a page or the user does --------------------------------------------------------------
  // The page asks to navigate: the window's navigation policy decides; answers whether it loaded.
  bool page_navigate(const std::string& label, const base::Url& target);
  // The page asks for media: decided as the real web view decides it.
  PermissionAnswer page_media_request(const std::string& label, MediaRequest request);
  // The user asks to close the window: the window-event handler sees a close request, and the
  // window is removed unless it prevented that.
  void user_close(const std::string& label);

  // --- the page bridge ---------------------------------------------------------------------------
  // The page of the window `label`, at `page_url`, calls `command` through the same bridge the
  // real web views use (key, origin, permissions, routing). The future holds (succeeded, the
  // answer's JSON text) once answered; a call dropped for its key is never answered, so its
  // future never becomes ready. Any thread but the loop thread.
  using PageAnswer = std::pair<bool, std::string>;
  std::future<PageAnswer> page_invoke(const std::string& label, const std::string& page_url,
                                      const std::string& command, nlohmann::json args,
                                      std::optional<std::string> key = std::nullopt);
  std::future<PageAnswer> page_invoke(const std::string& label, const std::string& page_url,
                                      const std::string& command, Bytes args,
                                      std::optional<std::string> key = std::nullopt);
  // The page of `label`, at `page_url`, posts `text` to the script-message handler, read as the
  // real web views read it. The future holds (answered through the success callback, the
  // answer's JSON text); a message that the bridge drops is never answered.
  std::future<PageAnswer> page_message(const std::string& label, const std::string& page_url,
                                       std::string text);
  // The page of `label` starts loading a new document (a reload): its listeners are dropped.
  void page_reload(const std::string& label);
  // The process's invoke key (what the injected script carries).
  const std::string& invoke_key() const { return bridge_->key(); }
  // How many event listeners the page of `label` has.
  std::size_t page_listener_count(const std::string& label);

  // --- records (read them through inspect(), which runs on the loop thread) ----------------------
  struct Records {
    std::map<std::string, MemoryWindow> windows;
    std::vector<std::string> created;  // labels, in creation order
    std::vector<std::string> opened_in_browser;
    std::vector<std::uint16_t> port_dialogs;
    std::vector<EmittedEvent> events;
    std::vector<Delivery> deliveries;  // listener callbacks the bridge ran in pages, in order
    int dropped_calls = 0;             // page calls dropped for a wrong or missing key
    std::optional<int> exit_code;
    int restarts = 0;  // restarts asked for (the process goes on)
  };
  // Runs `f` with the records on the loop thread and answers what it answered.
  template <class F>
  auto inspect(F f) {
    auto result = run_on_main([&] { return f(records_); });
    if constexpr (base::is_result_v<std::invoke_result_t<F&, Records&>>) {
      return result;
    } else {
      return std::move(result).value();
    }
  }

  // The answer the next port dialogs give (none: cancelled).
  void set_port_dialog_answer(std::optional<std::string> answer);

  // Menus and tray icons: pick items, read the records. Full screen: report windows leaving it.
  MemoryMenus& memory_menus() { return menus_; }
  MemoryWindowState& memory_window_state() { return window_state_; }

  // Notifications, badge and title bar: set preferences, click, read the records.
  MemoryNotifications& memory_notifications() { return notification_host_; }

  // The screens: set the screen, post screen changes, read the panel records.
  MemoryScreens& memory_screens() { return screens_; }

 protected:
  bool on_main_thread_impl() const override;
  bool post_impl(std::function<void()> task) override;
  void exit_impl(int code) override;
  base::Result<void> restart_impl() override;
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
  MemoryWindow* find(const std::string& label);
  bool load(MemoryWindow& window, const base::Url& target);
  void loop();
  std::future<PageAnswer> page_call(const std::string& label, const std::string& page_url,
                                    const std::string& command, Payload args,
                                    std::optional<std::string> key);

  // The bridge's window commands.
  base::Result<void> toggle_maximize(const std::string& label) override;
  base::Result<void> start_dragging(const std::string& label) override;

  std::unique_ptr<Bridge> bridge_;  // used on the loop thread only
  // Answers of dropped calls: kept, so that their futures stay unanswered rather than broken.
  std::vector<std::shared_ptr<std::promise<PageAnswer>>> unanswered_;

  Records records_;  // touched on the loop thread only
  MemoryMenus menus_{*this};
  MemoryWindowState window_state_{*this};
  MemoryNotifications notification_host_{*this};
  MemoryScreens screens_{*this};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::optional<std::string> port_answer_;  // guarded by mutex_
  std::thread thread_;
  std::thread::id loop_id_;
};

}  // namespace shell::memory
