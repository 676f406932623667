/*
 * Posts notifications and turns a click on one into opening its thread. The thread id travels
 * inside the notification's identifier: post_notification joins it to the time, and clicked cuts
 * it out again, so no table of posted notifications is kept. Posting and installing share one
 * gate, which looks for a bundle only when the notification host needs one. The state shared
 * between calls is an atomic application pointer, and a click before it is set does nothing.
 */
#include "native/notifications.h"

#include <unistd.h>

#include <cstdint>
#include <vector>

#include "service/open_thread.h"
#include "shell/notifications.h"

namespace brivet {

namespace {

// The path's components as the bundle rule compares them: empty and "." components are dropped,
// except a leading "."; "/" stands for the root.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  if (!path.empty() && path.front() == '/') parts.push_back("/");
  std::size_t start = 0;
  // `<=` allows a pass at the very end, where a trailing slash gives an empty component that is
  // then dropped.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    bool leading = parts.empty();
    if (!part.empty() && (part != "." || leading)) parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

// The text after the last "." of a folder's name; none when there is no ".", or the only one
// comes first (".app"), or the name is "..".
std::optional<std::string> extension(const std::string& name) {
  if (name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool platform_allows_posting(shell::App& app) {
  return !app.notifications().posting_needs_bundle() || in_app_bundle();
}

}  // namespace

// Works on the text alone and resolves neither links nor "..". For /opt/X.app/Contents/MacOS/x the
// parts are "/", "opt", "X.app", "Contents", "MacOS", "x", so n is 6, the bundle is parts[2] and
// the result is /opt/X.app.
std::optional<std::filesystem::path> app_bundle_of(const std::filesystem::path& executable) {
  std::vector<std::string> parts = components(executable.native());
  // ..., X.app, Contents, MacOS, executable
  if (parts.size() < 4) return std::nullopt;
  std::size_t n = parts.size();
  if (parts[n - 3] != "Contents" || parts[n - 2] != "MacOS") return std::nullopt;
  const std::string& bundle = parts[n - 4];
  if (bundle == "/" || bundle == "." || bundle == "..") return std::nullopt;
  auto ext = extension(bundle);
  if (!ext || *ext != "app") return std::nullopt;
  std::filesystem::path folder;
  for (std::size_t i = 0; i + 3 < n; ++i) folder /= parts[i];
  return folder;
}

bool in_app_bundle(const std::filesystem::path& executable) {
  return app_bundle_of(executable).has_value();
}

std::optional<std::filesystem::path> executable_path() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer may
    // hold a cut path and is tried again at twice the size.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool in_app_bundle() {
  auto path = executable_path();
  return path && in_app_bundle(*path);
}

std::string notification_identifier(std::chrono::system_clock::time_point now,
                                    const std::optional<std::string>& thread_id) {
  auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::uint64_t count = nanoseconds < 0 ? 0 : static_cast<std::uint64_t>(nanoseconds);
  std::string identifier = std::to_string(count);
  // The digits hold no ":", so thread_to_open splits at the right place even when the id has one:
  // "5:a:b" gives back "a:b".
  if (thread_id) identifier += ":" + *thread_id;
  return identifier;
}

std::optional<std::string> thread_to_open(std::string_view identifier) {
  std::size_t colon = identifier.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view thread = identifier.substr(colon + 1);
  if (thread.empty()) return std::nullopt;
  return std::string(thread);
}

void post_notification(shell::App& app, const std::string& title, const std::string& body,
                       const std::optional<std::string>& thread_id) {
  if (!platform_allows_posting(app)) return;
  shell::NotificationPost post;
  post.identifier = notification_identifier(std::chrono::system_clock::now(), thread_id);
  post.title = title;
  post.body = body;
  app.notifications().post(std::move(post));
}

NotificationDelegate& NotificationDelegate::process() {
  static NotificationDelegate delegate;
  return delegate;
}

bool NotificationDelegate::install(shell::App& app) {
  // Checked before the pointer is taken, so a refusal leaves it null.
  if (!platform_allows_posting(app)) return false;
  shell::App* expected = nullptr;
  // Only the first caller swaps out the null. The pointer is set before the handler, so a click
  // finds the application already there.
  if (!app_.compare_exchange_strong(expected, &app)) return false;
  app.notifications().set_click_handler(
      [this](const std::string& identifier) { clicked(identifier); });
  return true;
}

void NotificationDelegate::clicked(const std::string& identifier) const {
  shell::App* app = app_.load();
  if (!app) return;
  if (auto thread = thread_to_open(identifier)) open_thread(*app, *thread);
}

void install_notification_delegate(shell::App& app) { NotificationDelegate::process().install(app); }

}  // namespace brivet
