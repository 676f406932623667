/*
 * Brings work to the main thread, where the *_impl methods carry it out. Window and page calls
 * wrap their *_impl method in a lambda and return what run_on_main gives back, whereas post and
 * exit do not wait for work they queue. run drives the event loop and ends the process with its
 * exit code.
 */
#include "shell/app.h"

#include "base/paths.h"

#include <cstdlib>


namespace shell {

App::App(Builder builder, AppContext context)
    : builder_(std::move(builder)), context_(std::move(context)) {}

App::~App() = default;

base::Result<void> App::post(std::function<void()> task) {
  if (!post_impl(std::move(task))) return base::err("the event loop no longer takes work");
  return {};
}

std::optional<std::filesystem::path> App::app_data_dir() const {
  return base::app_data_dir(context_.identifier());
}

// On the main thread the task runs at once, ahead of anything still queued. Elsewhere success
// means only that it was queued, not that it has run.
base::Result<void> App::run_or_post(std::function<void()> task) {
  if (!on_main_thread()) return post(std::move(task));
  task();
  return {};
}

// The task holds a bare `this`, so the App must outlive it. A refused post is ignored.
void App::exit(int code) { (void)run_or_post([this, code] { exit_impl(code); }); }

// Never returns: std::exit runs static destructors, but locals in the callers' frames are not
// destroyed.
void App::run(RunEventHandler handler) {
  int code = run_impl(std::move(handler));
  std::exit(code);
}

base::Result<void> App::run_setup() {
  if (!builder_.setup) return {};
  return builder_.setup(*this);
}

std::string App::setup_failure_message(const base::Error& error) {
  return "Failed to setup app: error encountered during setup hook: " + error.message;
}

base::Error App::no_window(const std::string& label) {
  return base::err("window not found: " + label);
}

// A failed hop to the main thread counts as no window, since a bool cannot carry the error.
bool App::has_window(const std::string& label) {
  if (on_main_thread()) return has_window_impl(label);
  auto result = run_on_main([&] { return has_window_impl(label); });
  return result.ok() && *result;
}

// The lambda borrows the arguments by reference, here and in the calls below, so it must finish
// before this frame ends.
base::Result<void> App::create_window(WindowSpec spec) {
  return run_on_main([&] { return create_window_impl(std::move(spec)); });
}
base::Result<void> App::show(const std::string& label) {
  return run_on_main([&] { return show_impl(label); });
}
base::Result<void> App::hide(const std::string& label) {
  return run_on_main([&] { return hide_impl(label); });
}
base::Result<void> App::focus(const std::string& label) {
  return run_on_main([&] { return focus_impl(label); });
}
base::Result<void> App::unminimize(const std::string& label) {
  return run_on_main([&] { return unminimize_impl(label); });
}
base::Result<void> App::destroy(const std::string& label) {
  return run_on_main([&] { return destroy_impl(label); });
}
base::Result<void> App::navigate(const std::string& label, const base::Url& url) {
  return run_on_main([&] { return navigate_impl(label, url); });
}
base::Result<void> App::eval(const std::string& label, std::string script) {
  return run_on_main([&] { return eval_impl(label, std::move(script)); });
}
base::Result<base::Url> App::current_url(const std::string& label) {
  return run_on_main([&] { return current_url_impl(label); });
}
base::Result<void> App::set_theme(const std::string& label, Theme theme) {
  return run_on_main([&] { return set_theme_impl(label, theme); });
}
base::Result<void> App::set_background(const std::string& label, Rgba colour) {
  return run_on_main([&] { return set_background_impl(label, colour); });
}
base::Result<void> App::set_webview_background(const std::string& label, Rgba colour) {
  return run_on_main([&] { return set_webview_background_impl(label, colour); });
}

// The payload becomes text on the calling thread, so the main thread never touches the caller's
// JSON object. Invalid UTF-8 is replaced instead of making dump throw.
base::Result<void> App::emit(std::string_view event, const nlohmann::json& payload,
                             EventTarget target) {
  std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string name(event);
  return run_on_main([&] { return emit_impl(name, std::move(text), target); });
}

base::Result<void> App::emit_text(std::string_view event, std::string payload_json,
                                  EventTarget target) {
  std::string name(event);
  return run_on_main([&] { return emit_impl(name, std::move(payload_json), target); });
}

}  // namespace shell
