/*
 * Opens or raises the main window and decides where its pages may go and which devices they may
 * use. A new window gets both policies as callbacks in its spec. Navigation stays inside for the
 * base origin, local schemes and preview hosts; anything else is refused, and web or mail
 * addresses go to the browser instead. Both policies read the base address anew on each call, so a
 * change of environment applies to a window that is already open.
 */
#include "service/main_window.h"

#include <nlohmann/json.hpp>

#include "service/environment.h"

namespace brivet {

namespace {

// These addresses have no host of their own to compare with the base, so the scheme alone decides.
bool is_local_scheme(std::string_view scheme) {
  return scheme == "blob" || scheme == "data" || scheme == "about";
}

// Addresses the browser hand-off may pass on: web pages and mail links. The opener starts
// whatever program the desktop associates with an address, so a page, or any frame in it, must
// not make it open a local file or another program's URL scheme (file:, smb:, ssh:, ...).
bool is_web_address(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// L2 of a preview host: "preview", or longer than 7 characters and beginning with "preview-".
bool is_preview_label(std::string_view label) {
  // A bare "preview-" passes as well, since its 8 characters meet both tests.
  return label == "preview" || (label.size() > 7 && label.starts_with("preview-"));
}

}  // namespace

shell::WindowSpec main_window_spec(shell::App& app, base::Url address) {
  shell::WindowSpec spec;
  spec.label = "main";
  spec.url = std::move(address);
  spec.title = "Brivet";
  spec.inner_size = {1320, 860};
  spec.min_inner_size = shell::Size{900, 600};
  spec.theme = shell::Theme::Dark;
  spec.background = kDarkBackground;
  spec.webview_background = kDarkBackground;
  spec.transparent_title_bar = true;
  spec.hidden_title = true;
  spec.window_buttons_position = shell::Point{20, 24};
  // The callbacks capture `app` by reference, so it must outlive every window made from this spec.
  spec.navigation_policy = [&app](const base::Url& target) {
    return main_navigation_policy(app, target);
  };
  spec.permission_policy = [&app](const std::string& label, shell::DeviceKind kind) {
    return main_permission_policy(app, label, kind);
  };
  return spec;
}

base::Result<void> show_main(shell::App& app, const std::string& path) {
  if (app.has_window("main")) {
    if (auto shown = app.show("main"); !shown) return shown;
    if (auto focused = app.focus("main"); !focused) return focused;
    // "/" asks only for the window to come forward, so the page already open keeps its place and
    // state.
    if (path == "/") return {};
    // A JSON string also serves as a JavaScript literal: a quote or backslash in the path is
    // escaped and can't end the string early. The `replace` handler turns invalid UTF-8 into
    // U+FFFD, where the default one would throw.
    std::string quoted = nlohmann::json(path).dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace);
    return app.eval("main", "window.location.assign(" + quoted + ")");
  }
  base::Url base = base_address(app);
  // A path that can't be joined opens the base address, so the window still appears.
  base::Url address = base.join(path).value_or(base);
  return app.create_window(main_window_spec(app, std::move(address)));
}

// Accepts hosts of the form l1.l2.rest, where rest is the base host or a parent domain of it. With
// base "app.site.test", the target "p-1.preview.site.test" splits into "p-1", "preview" and
// "site.test"; the base ends in ".site.test", so it passes.
bool is_preview_host(const base::Url& target, const base::Url& base) {
  auto target_host = target.host();
  auto base_host = base.host();
  if (!target_host || !base_host) return false;
  if (target.scheme() != base.scheme()) return false;
  // Compares effective ports, so https without a port equals https on 443.
  if (target.port_or_default() != base.port_or_default()) return false;

  std::string_view host = *target_host;
  auto first = host.find('.');
  if (first == std::string_view::npos) return false;
  auto second = host.find('.', first + 1);
  if (second == std::string_view::npos) return false;
  std::string_view l1 = host.substr(0, first);
  std::string_view l2 = host.substr(first + 1, second - first - 1);
  std::string_view rest = host.substr(second + 1);

  if (l1.size() < 2 || !(l1.starts_with("p-") || l1.starts_with("d-"))) return false;
  if (!is_preview_label(l2)) return false;
  std::string_view base_name = *base_host;
  // The dot check makes the match end at a label boundary: "site.test" is no parent of
  // "mysite.test", where the character before it is 'y'. The strict size comparison keeps that
  // index from going below zero.
  return rest == base_name ||
         (base_name.size() > rest.size() && base_name.ends_with(rest) &&
          base_name[base_name.size() - rest.size() - 1] == '.');
}

bool stays_in_window(const base::Url& target, const base::Url& base) {
  return base::same_origin(target, base) || is_local_scheme(target.scheme());
}

bool refuse_and_open(shell::App& app, const base::Url& target) {
  // The opener's result is dropped because the window refuses the address either way; returning
  // false lets the policy pass this answer straight on.
  if (is_web_address(target.scheme())) (void)app.open_in_browser(target.href());
  return false;
}

bool main_navigation_policy(shell::App& app, const base::Url& target) {
  base::Url base = base_address(app);
  if (stays_in_window(target, base)) return true;
  if (is_preview_host(target, base)) return true;
  return refuse_and_open(app, target);
}

shell::PermissionAnswer main_permission_policy(shell::App& app, const std::string& window_label,
                                               shell::DeviceKind kind) {
  if (kind != shell::DeviceKind::Microphone) return shell::PermissionAnswer::Deny;
  // Judged by the address the window shows at the moment of asking. A preview page may be shown
  // here but gets no microphone, as its origin differs from the base.
  auto current = app.current_url(window_label);
  if (!current) return shell::PermissionAnswer::Deny;
  return base::same_origin(*current, base_address(app)) ? shell::PermissionAnswer::Grant
                                                         : shell::PermissionAnswer::Deny;
}

}  // namespace brivet
