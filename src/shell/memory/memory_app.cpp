/*
 * Runs an App without a window system: one thread takes tasks from a queue in order, and windows
 * are entries in a map. The page and user methods carry their work to that thread, where the
 * navigation policy, the handlers and a real Bridge decide as they would for a web view. The
 * overrides change the window entries or note what was asked for, and tests read both through the
 * records. The mutex covers the queue, the stop flag and the port dialog's answer; the records
 * have no lock and rely on staying on the loop thread.
 */
#include "shell/memory/memory_app.h"

#include <utility>

#include "base/build_settings.h"
#include "shell/transport.h"

namespace shell::memory {

MemoryApp::MemoryApp(Builder builder, AppContext context)
    : App(std::move(builder), std::move(context)) {
  set_menu_hosts(&menus_, &window_state_);
  set_notification_host(&notification_host_);
  set_screen_host(&screens_);
  bridge_ = std::make_unique<Bridge>(*this, static_cast<BridgeHost&>(*this));
  // No page exists to run listener callbacks, so the bridge's deliveries are appended to the
  // records, in the order in which it makes them.
  bridge_->set_deliver([this](const std::string&, const std::string&,
                              const std::vector<Delivery>& deliveries) {
    records_.deliveries.insert(records_.deliveries.end(), deliveries.begin(), deliveries.end());
  });
  std::promise<void> started;
  auto ready = started.get_future();
  // Starts last, so that the hosts and the bridge are in place before a task can run.
  thread_ = std::thread([this, &started] {
    loop_id_ = std::this_thread::get_id();
    started.set_value();
    loop();
  });
  // Keeps the constructor from returning before loop_id_ is written; on_main_thread_impl() reads
  // it without a lock. It also keeps the local promise alive until the thread has signalled it.
  ready.wait();
}

MemoryApp::~MemoryApp() {
  {
    // The flag is set under the mutex so that the loop cannot check it, miss the change and then
    // sleep through the wake-up.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Waits for the tasks that are still queued, which may use any member, before the members are
  // destroyed.
  thread_.join();
}

AppContext MemoryApp::default_context() {
  AppContext context;
  context.settings.product_name = "Brivet";
  context.settings.version = base::build::version;
  context.settings.identifier = base::build::identifier;
  return context;
}

void MemoryApp::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Tests the queue and not the flag, so tasks accepted before the stop still run: with three
      // queued, all three run and then the thread ends.
      if (queue_.empty()) return;  // stopping, and nothing left to run
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so a task may post further tasks; posting takes the same mutex.
    task();
  }
}

base::Result<void> MemoryApp::start() {
  // As the real shell does: the application menu is built before setup runs.
  return run_on_main([this] {
    // A menu hook that fails ends the start with its error, and setup does not run.
    if (auto menu = menus_.run_app_menu_hook(); !menu) return menu;
    return run_setup();
  });
}

void MemoryApp::deliver_run_event(const RunEventHandler& handler, RunEvent event) {
  (void)run_on_main([&] { handler(*this, event); });
}

// False covers an unknown label, a refusal by the policy and a failed hop to the loop thread
// alike.
bool MemoryApp::page_navigate(const std::string& label, const base::Url& target) {
  auto result = run_on_main([&] {
    MemoryWindow* window = find(label);
    return window && load(*window, target);
  });
  return result.ok() && *result;
}

PermissionAnswer MemoryApp::page_media_request(const std::string& label, MediaRequest request) {
  auto result = run_on_main([&] {
    MemoryWindow* window = find(label);
    // Without a window there is no policy to ask, so the request is denied, as it is when the hop
    // itself fails.
    if (!window) return PermissionAnswer::Deny;
    return decide_media_request(window->spec.permission_policy, label, request);
  });
  return result.ok() ? *result : PermissionAnswer::Deny;
}

void MemoryApp::user_close(const std::string& label) {
  (void)run_on_main([&] {
    if (!find(label)) return;
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    if (builder().window_event_handler) builder().window_event_handler(*this, label, event);
    if (!event.close_prevented) {
      // Erases by label and not through a pointer found before the handler ran. The handler may
      // have removed the window itself, and erasing an absent label does nothing.
      records_.windows.erase(label);
      bridge_->webview_destroyed(label);
    }
  });
}

// This overload and the next differ only in what the Payload carries, JSON or raw bytes; page_call
// does the rest.
std::future<MemoryApp::PageAnswer> MemoryApp::page_invoke(const std::string& label,
                                                          const std::string& page_url,
                                                          const std::string& command,
                                                          nlohmann::json args,
                                                          std::optional<std::string> key) {
  return page_call(label, page_url, command, Payload(std::move(args)), std::move(key));
}

std::future<MemoryApp::PageAnswer> MemoryApp::page_invoke(const std::string& label,
                                                          const std::string& page_url,
                                                          const std::string& command, Bytes args,
                                                          std::optional<std::string> key) {
  return page_call(label, page_url, command, Payload(std::move(args)), std::move(key));
}

// Posts the call and returns at once, so the caller can hold several unanswered futures or wait on
// one with a timeout.
std::future<MemoryApp::PageAnswer> MemoryApp::page_call(const std::string& label,
                                                        const std::string& page_url,
                                                        const std::string& command, Payload args,
                                                        std::optional<std::string> key) {
  // Shared because the queue stores copyable functions, which a bare promise would prevent, and
  // because the answer may come long after the task has ended.
  auto promise = std::make_shared<std::promise<PageAnswer>>();
  auto future = promise->get_future();
  (void)post([this, promise, label, page_url, command, args = std::move(args),
              key = std::move(key)]() mutable {
    PageCall call;
    call.command = command;
    call.args = std::move(args);
    call.window_label = label;
    call.webview_label = label;
    // Without a key the call carries the bridge's own and counts as genuine. A key that is given
    // is passed on unchanged, so a test can send a wrong one.
    call.key = key ? std::move(key) : std::optional<std::string>(bridge_->key());
    // A URL that does not parse leaves page_url at its default, and the bridge still gets the
    // call.
    if (auto url = base::Url::parse(page_url)) call.page_url = *url;
    Answer answer([promise](bool ok, std::string body) {
      promise->set_value({ok, std::move(body)});
    });
    if (!bridge_->invoke(std::move(call), answer)) {
      records_.dropped_calls++;
      // Destroying the last reference to an unfulfilled promise would make its future ready with a
      // broken-promise error. Holding it here puts that off until the app is destroyed.
      unanswered_.push_back(promise);
    }
  });
  return future;
}

std::future<MemoryApp::PageAnswer> MemoryApp::page_message(const std::string& label,
                                                           const std::string& page_url,
                                                           std::string text) {
  auto promise = std::make_shared<std::promise<PageAnswer>>();
  auto future = promise->get_future();
  (void)post([this, promise, label, page_url, text = std::move(text)] {
    // Decoding gets the expected key as well as the text. A message that fails here never reaches
    // the bridge; it is counted and its promise is kept, as in page_call.
    auto decoded = decode_call_message(text, bridge_->key());
    if (!decoded) {
      records_.dropped_calls++;
      unanswered_.push_back(promise);
      return;
    }
    PageCall call;
    call.command = std::move(decoded->command);
    call.args = std::move(decoded->args);
    call.window_label = label;
    call.webview_label = label;
    // The key was dealt with while decoding, so the call carries the bridge's own.
    call.key = bridge_->key();
    if (auto url = base::Url::parse(page_url)) call.page_url = *url;
    Answer answer([promise](bool ok, std::string body) {
      promise->set_value({ok, std::move(body)});
    });
    (void)bridge_->invoke(std::move(call), answer);
  });
  return future;
}

// Tells only the bridge. Unlike load(), it asks no policy and leaves the window's URL and its list
// of loads unchanged.
void MemoryApp::page_reload(const std::string& label) {
  (void)run_on_main([&] { bridge_->page_load_started(label); });
}

std::size_t MemoryApp::page_listener_count(const std::string& label) {
  auto count = run_on_main([&] { return bridge_->listener_count(label); });
  return count.ok() ? *count : 0;
}

// Changes the window entry without a lock, so it has to be called on the loop thread, like the
// other methods that use find() directly.
base::Result<void> MemoryApp::toggle_maximize(const std::string& label) {
  MemoryWindow* window = find(label);
  if (!window) return no_window(label);
  window->maximized = !window->maximized;
  return {};
}

base::Result<void> MemoryApp::start_dragging(const std::string& label) {
  MemoryWindow* window = find(label);
  if (!window) return no_window(label);
  window->drags++;
  return {};
}

void MemoryApp::set_port_dialog_answer(std::optional<std::string> answer) {
  // Needed because tests set the answer from their own thread while the loop thread may be reading
  // it.
  std::lock_guard lock(mutex_);
  port_answer_ = std::move(answer);
}

bool MemoryApp::on_main_thread_impl() const { return std::this_thread::get_id() == loop_id_; }

bool MemoryApp::post_impl(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // Refuses tasks once the stop has begun. The check and the push share one lock, so a task is
    // either refused or still run by the loop.
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  // One wake-up is enough, as the loop thread is the only waiter.
  wake_.notify_one();
  return true;
}

// Only notes the code, and a later call overwrites it. The loop keeps running until the destructor
// stops it.
void MemoryApp::exit_impl(int code) { records_.exit_code = code; }

base::Result<void> MemoryApp::restart_impl() {
  ++records_.restarts;
  return {};
}

int MemoryApp::run_impl(RunEventHandler) {
  // Tests drive the loop with start() and deliver_run_event(); the in-memory shell never owns the
  // calling thread.
  return 0;
}

// The pointer leads into a std::map, so adding or erasing other windows leaves it valid. It
// dangles once its own label is erased.
MemoryWindow* MemoryApp::find(const std::string& label) {
  auto it = records_.windows.find(label);
  return it == records_.windows.end() ? nullptr : &it->second;
}

bool MemoryApp::load(MemoryWindow& window, const base::Url& target) {
  // Like a web view, every load asks the navigation policy first, programmatic loads included.
  if (window.spec.navigation_policy && !window.spec.navigation_policy(target)) return false;
  // Reached only when the policy agrees, so a refusal changes nothing: after loading A and B and
  // being refused C, the URL is B and the loads are A, B.
  window.url = target;
  window.loads.push_back(target);
  bridge_->page_load_started(window.spec.label);  // a new document: the old page's listeners go
  return true;
}

bool MemoryApp::has_window_impl(const std::string& label) { return find(label) != nullptr; }

base::Result<void> MemoryApp::create_window_impl(WindowSpec spec) {
  if (find(spec.label)) return base::err("a window with the label `" + spec.label + "` already exists");
  // The label and the URL are copied out first, because the spec is moved into the window below.
  std::string label = spec.label;
  base::Url url = spec.url;
  MemoryWindow window;
  window.spec = std::move(spec);
  window.url = url;
  window.visible = window.spec.visible;
  // A window created hidden never starts focused, even if its spec asks for it.
  window.focused = window.spec.visible && window.spec.focused;
  window.theme = window.spec.theme.value_or(Theme::Dark);
  window.background = window.spec.background;
  window.webview_background = window.spec.webview_background;
  auto [it, inserted] = records_.windows.emplace(label, std::move(window));
  // Keeps the label after the window is gone, so tests can still see that it was created.
  records_.created.push_back(label);
  // Runs after the insertion, because load() works on the stored entry. If the policy refuses, the
  // window still exists with the URL it was given and an empty list of loads.
  load(it->second, url);
  return {};
}

base::Result<void> MemoryApp::show_impl(const std::string& label) {
  MemoryWindow* window = find(label);
  if (!window) return no_window(label);
  window->visible = true;
  return {};
}

base::Result<void> MemoryApp::hide_impl(const std::string& label) {
  MemoryWindow* window = find(label);
  if (!window) return no_window(label);
  window->visible = false;
  // A hidden window cannot keep the focus. show_impl does not give it back, so that takes a
  // separate call to focus_impl.
  window->focused = false;
  return {};
}

base::Result<void> MemoryApp::focus_impl(const std::string& label) {
  MemoryWindow* window = find(label);
  if (!window) return no_window(label);
  // Clears the flag everywhere first, so that exactly one window is focused afterwards: with A
  // focused, focusing B leaves only B.
  for (auto& [other_label, other] : records_.windows) other.focused = false;
  window->focused = true;
  return {};
}

base::Result<void> MemoryApp::unminimize_impl(const std::string& label) {
  MemoryWindow* window = find(label);
  if (!window) return no_window(label);
  window->minimized = false;
  return {};
}

// Removes the window without asking the window-event handler, so unlike user_close() it cannot be
// prevented.
base::Result<void> MemoryApp::destroy_impl(const std::string& label) {
  if (!find(label)) return no_window(label);
  records_.windows.erase(label);
  bridge_->webview_destroyed(label);
  return {};
}

base::Result<void> MemoryApp::navigate_impl(const std::string& label, const base::Url& url) {
  MemoryWindow* window = find(label);
  if (!window) return no_window(label);
  // Succeeds even when the policy refuses the load. Tests see the refusal in the unchanged URL and
  // loads, while page_navigate() reports it directly.
  load(*window, url);
  return {};
}

base::Result<void> MemoryApp::eval_impl(const std::string& label, std::string script) {
  MemoryWindow* window = find(label);
  if (!window) return no_window(label);
  // The script is only stored, so success means that the window exists, not that anything ran.
  window->scripts.push_back(std::move(script));
  return {};
}

base::Result<base::Url> MemoryApp::current_url_impl(const std::string& label) {
  MemoryWindow* window = find(label);
  if (!window) return no_window(label);
  return window->url;
}

base::Result<void> MemoryApp::set_theme_impl(const std::string& label, Theme theme) {
  MemoryWindow* window = find(label);
  if (!window) return no_window(label);
  window->theme = theme;
  return {};
}

base::Result<void> MemoryApp::set_background_impl(const std::string& label, Rgba colour) {
  MemoryWindow* window = find(label);
  if (!window) return no_window(label);
  window->background = colour;
  return {};
}

base::Result<void> MemoryApp::set_webview_background_impl(const std::string& label, Rgba colour) {
  MemoryWindow* window = find(label);
  if (!window) return no_window(label);
  window->webview_background = colour;
  return {};
}

base::Result<void> MemoryApp::emit_impl(std::string_view event, std::string payload_json,
                                        const EventTarget& target) {
  // Recorded before the bridge is asked, so the event is in the records even if the bridge answers
  // with an error.
  records_.events.push_back({std::string(event), payload_json, target.label});
  return bridge_->emit(event, payload_json, target.label);
}

base::Result<void> MemoryApp::open_in_browser_impl(const std::string& address) {
  (void)run_on_main([&] { records_.opened_in_browser.push_back(address); });
  return {};
}

std::optional<std::string> MemoryApp::run_port_dialog_impl(std::uint16_t port) {
  (void)run_on_main([&] { records_.port_dialogs.push_back(port); });
  // Taken only after the hop has finished. Holding it during the hop would deadlock, since
  // queueing and fetching the task both need this mutex.
  std::lock_guard lock(mutex_);
  // Returns a copy, so the same answer serves later dialogs until it is replaced.
  return port_answer_;
}

}  // namespace shell::memory
