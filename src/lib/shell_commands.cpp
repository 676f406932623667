/*
 * Turns page calls into changes to notifications, the badge, the window and the browser. A command
 * that takes arguments reads them before acting; the first failure is answered with its error and
 * ends the command, and success is answered with null, so each path gives one answer. Choices that
 * need no application, such as the theme or whether a path is accepted, are made in separate
 * functions that the commands call.
 */
#include "lib/shell_commands.h"

#include <cstdint>
#include <optional>
#include <string>

#include "native/notifications.h"
#include "service/environment.h"
#include "shell/args.h"

namespace brivet {

namespace {

constexpr const char* kMain = "main";

}  // namespace

// An unknown name is not refused: "Light" with a capital gives dark, and set_theme_command then
// applies it and answers success.
shell::Theme theme_named(std::string_view theme) {
  return theme == "light" ? shell::Theme::Light : shell::Theme::Dark;
}

// "/docs" passes every test and "//docs" stops at the second. "/\docs", which a browser would take
// for "//docs", stops at the last. The empty test must stay first, because front() on an empty
// view is undefined.
bool is_brivet_page_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path != "/" && path.starts_with("//")) return false;
  return path.find('\\') == std::string_view::npos;
}

TitleBarAction title_bar_action(const shell::TitleBarPreferences& preferences) {
  const auto& action = preferences.action_on_double_click;
  if (!action) {
    // A missing value counts as false, so with neither preference set a double click toggles
    // maximising.
    return preferences.miniaturize_on_double_click.value_or(false) ? TitleBarAction::Miniaturize
                                                                   : TitleBarAction::ToggleMaximize;
  }
  if (*action == "Minimize") return TitleBarAction::Miniaturize;
  if (*action == "None") return TitleBarAction::Nothing;
  return TitleBarAction::ToggleMaximize;
}

void perform_title_bar_double_click(shell::WindowStateHost& windows,
                                    const shell::NativeWindow& window) {
  // Both keys are read on every double click; the user may change them at any time.
  switch (title_bar_action(windows.title_bar_preferences())) {
    case TitleBarAction::Miniaturize: windows.miniaturize(window); break;
    case TitleBarAction::ToggleMaximize: windows.toggle_maximize(window); break;
    case TitleBarAction::Nothing: break;
  }
}

void notify_command(shell::App& app, const shell::Call& call) {
  shell::Args args(call);
  auto title = args.get<std::string>("title");
  if (!title) return call.answer.fail(title.error());
  auto body = args.get<std::string>("body");
  if (!body) return call.answer.fail(body.error());
  // There are two layers here: the outer result fails the call when the argument cannot be read,
  // while the inner optional may be empty and is passed on that way.
  auto thread_id = args.get<std::optional<std::string>>("threadId");
  if (!thread_id) return call.answer.fail(thread_id.error());
  post_notification(app, *title, *body, *thread_id);
  // Nothing from post_notification is checked, so this answer does not tell the page that a
  // notification was shown.
  call.answer.ok_null();
}

void set_badge_command(shell::App& app, const shell::Call& call) {
  shell::Args args(call);
  auto count = args.get<std::int64_t>("count");
  if (!count) return call.answer.fail(count.error());
  // The badge belongs to the application but is set through the main window, whichever page
  // asks; a hidden main window still counts.
  if (!app.has_window(kMain)) return call.answer.fail("no window");
  std::optional<std::int64_t> shown;
  // Zero and negative counts leave `shown` empty: 3 is passed on as 3, while 0 and -2 are both
  // passed on as no count.
  if (*count > 0) shown = *count;
  auto set = app.notifications().set_badge_count(kMain, shown);
  if (!set) return call.answer.fail(set.error());
  call.answer.ok_null();
}

void set_theme_command(shell::App& app, const shell::Call& call) {
  shell::Args args(call);
  auto theme = args.get<std::string>("theme");
  if (!theme) return call.answer.fail(theme.error());
  // Checked before the first step, so a missing main window fails the call with nothing changed.
  if (!app.has_window(kMain)) return call.answer.fail("no window");
  shell::Theme chosen = theme_named(*theme);
  // One colour goes to both the window and its web view, so the two match once all the steps have
  // succeeded.
  shell::Rgba colour = chosen == shell::Theme::Light ? kLightBackground : kDarkBackground;
  // In this order; a failure leaves the earlier steps applied.
  if (auto set = app.set_theme(kMain, chosen); !set) return call.answer.fail(set.error());
  if (auto set = app.set_background(kMain, colour); !set) return call.answer.fail(set.error());
  if (auto set = app.set_webview_background(kMain, colour); !set) {
    return call.answer.fail(set.error());
  }
  call.answer.ok_null();
}

void open_in_browser_command(shell::App& app, const shell::Call& call) {
  shell::Args args(call);
  auto path = args.get<std::string>("path");
  if (!path) return call.answer.fail(path.error());
  // Refused before service_url builds an address from the path, so the browser is not started for
  // it.
  if (!is_brivet_page_path(*path)) return call.answer.fail(std::string(kNotABrivetPage));
  // The browser is started, not waited for: how it ends is not the page's concern.
  auto opened = app.open_in_browser(service_url(app, *path));
  if (!opened) return call.answer.fail(opened.error());
  call.answer.ok_null();
}

void title_bar_double_click_command(shell::App& app, const shell::Call& call) {
  shell::WindowStateHost& windows = app.window_state();
  // The calling window is the one acted on here, unlike the badge and theme commands, which use
  // the main window whichever page asks.
  auto window = windows.native_window(call.window_label);
  if (!window) return call.answer.fail(window.error());
  perform_title_bar_double_click(windows, *window);  // done before the answer
  call.answer.ok_null();
}

}  // namespace brivet
