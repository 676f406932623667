#include "lib/environment.h"

#include <thread>

#include "base/build_settings.h"
#include "base/fatal.h"
#include "base/file.h"
#include "base/text.h"
#include "island/commands.h"
#include "lib/menus.h"

namespace brivet {

namespace {

constexpr std::string_view kAccessMarker = "apps.admin";

bool is_environment_name(std::string_view name) {
  for (const auto& entry : kEnvironments) {
    if (entry.name == name) return true;
  }
  return false;
}

}  // namespace

std::optional<std::filesystem::path> environment_file(shell::App& app) {
  auto folder = app.app_data_dir();
  if (!folder) return std::nullopt;
  return *folder / "environment";
}

std::optional<std::filesystem::path> data_file(shell::App& app, std::string_view name) {
  auto path = environment_file(app);
  if (!path) return std::nullopt;
  path->replace_filename(name);
  return path;
}

void write_data_file(const std::filesystem::path& path, std::string_view content) {
  (void)base::create_dirs(path.parent_path());
  (void)base::write_file(path, content);
}

std::string read_data_file(const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  auto text = base::read_small_text_file(*path, kDataFileLimit);
  if (!text) return {};
  return std::string(base::trim_white_space(*text));
}

bool has_environment_access(shell::App& app) {
  auto path = data_file(app, "environment-access");
  return path && base::exists_following_links(*path);
}

std::string stored_environment(shell::App& app) {
  if (!has_environment_access(app)) return "production";
  std::string name = read_data_file(environment_file(app));
  return is_environment_name(name) ? name : "production";
}

std::optional<std::uint16_t> parse_local_port(std::string_view text) {
  std::string_view digits = base::trim_white_space(text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value < 1024) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::uint16_t local_port(shell::App& app) {
  return parse_local_port(read_data_file(data_file(app, "local-port"))).value_or(kDefaultLocalPort);
}

base::Url environment_address(std::string_view name, std::uint16_t port) {
  std::string text;
  if (name == "local") {
    text = "http://localhost:" + std::to_string(port);
  } else if (name == "staging") {
    text = "https://" + std::string(base::build::staging_host);
  } else {
    text = "https://" + std::string(base::build::production_host);
  }
  auto url = base::Url::parse(text);
  if (!url) base::fatal("an environment's address is a URL");
  return *url;
}

std::string environment_label(std::string_view name, std::string_view label, std::uint16_t port) {
  if (name == "local") return std::string(label) + " (localhost:" + std::to_string(port) + ")";
  return std::string(label);
}

base::Url base_address(shell::App& app) { return app.state<Brivet>().address(); }

std::string service_url(shell::App& app, std::string_view path) {
  std::string text = base_address(app).href();
  while (!text.empty() && text.back() == '/') text.pop_back();
  text += path;
  return text;
}

base::HttpRequest& with_ticket(base::HttpRequest& request, const std::string& ticket) {
  return request.header("x-brivet-ticket", ticket);
}

void switch_environment(shell::App& app, const std::string& name) {
  base::Url address = environment_address(name, local_port(app));
  if (auto path = environment_file(app)) write_data_file(*path, name);
  app.state<Brivet>().replace(address);
  refresh_menus(app);  // the Environment menus' check mark
  // The address is stored before the window navigates, so its navigation policy allows it.
  if (app.has_window("main")) (void)app.navigate("main", address);
  reload_island(app);
}

void prompt_local_port(shell::App& app) {
  std::uint16_t port = local_port(app);
  try {
    std::thread([&app, port] { run_port_prompt(app, port); }).detach();
  } catch (const std::system_error&) {
    base::fatal("failed to spawn thread");
  }
}

void run_port_prompt(shell::App& app, std::uint16_t /*current*/ port) {
  auto answer = app.run_port_dialog(port);
  if (!answer) return;
  auto chosen = parse_local_port(base::decode_utf8_lossy(*answer));
  if (!chosen) return;
  if (auto path = data_file(app, "local-port")) write_data_file(*path, std::to_string(*chosen));
  (void)app.post([&app] { switch_environment(app, "local"); });
}

nlohmann::ordered_json environment_items(shell::App& app) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  if (!has_environment_access(app)) return items;
  base::Url current = base_address(app);
  std::uint16_t port = local_port(app);
  for (const auto& entry : kEnvironments) {
    nlohmann::ordered_json item;
    item["id"] = entry.name;
    item["name"] = environment_label(entry.name, entry.label, port);
    item["current"] = base::same_origin(environment_address(entry.name, port), current);
    items.push_back(std::move(item));
  }
  return items;
}

base::Result<void> set_environment(shell::App& app, const std::string& id) {
  if (!has_environment_access(app)) return base::err("This account cannot switch environments.");
  if (id == "port") {
    prompt_local_port(app);
    return {};
  }
  if (!is_environment_name(id)) return base::err("That is not one of Brivet's environments.");
  switch_environment(app, id);
  return {};
}

void set_environment_access(shell::App& app, bool allowed) {
  if (allowed == has_environment_access(app)) return;
  auto marker = data_file(app, "environment-access");
  if (!marker) return;
  if (allowed) {
    write_data_file(*marker, kAccessMarker);
    refresh_menus(app);  // now with the Environment menus
    return;
  }
  std::error_code ignored;
  std::filesystem::remove(*marker, ignored);
  auto production = environment_address("production", kDefaultLocalPort);
  if (base_address(app).origin() == production.origin()) {
    refresh_menus(app);
  } else {
    switch_environment(app, "production");  // refreshes the menus itself
  }
}

}  // namespace brivet
