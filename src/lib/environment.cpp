/*
 * Moves the application between service environments and keeps the choice in small data files. A
 * switch writes the name, replaces the address in the `Brivet` state, then refreshes what depends
 * on it: menus, main window and island. The port prompt waits on its own thread and posts the
 * switch back to the main thread; the page's commands reach the same switch after an access check.
 */
#include "lib/environment.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "base/fatal.h"
#include "base/text.h"
#include "base/url.h"
#include "island/commands.h"
#include "lib/menus.h"
#include "service/environment.h"

namespace brivet {

namespace {

constexpr std::string_view kAccessMarker = "apps.admin";

}  // namespace

void switch_environment(shell::App& app, const std::string& name) {
  base::Url address = environment_address(name, local_port(app));
  if (auto path = environment_file(app)) write_data_file(*path, name);
  // The menus compare each environment with this state, so replacing it later would leave the
  // check mark on the old one.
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
  // Stored before the switch is posted, because switch_environment receives no port and asks
  // local_port for it.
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
  // Tested before the names because it asks for a prompt; success here means the prompt was
  // started, not that a port was chosen.
  if (id == "port") {
    prompt_local_port(app);
    return {};
  }
  if (!is_environment_name(id)) return base::err("That is not one of Brivet's environments.");
  switch_environment(app, id);
  return {};
}

void set_environment_access(shell::App& app, bool allowed) {
  // Repeating `false` must stop here, or it would again move the application off a non-production
  // address, such as one from BRIVET_URL.
  if (allowed == has_environment_access(app)) return;
  auto marker = data_file(app, "environment-access");
  if (!marker) return;
  if (allowed) {
    write_data_file(*marker, kAccessMarker);
    refresh_menus(app);  // now with the Environment menus
    return;
  }
  std::error_code ignored;
  // Removed before either branch below, since both rebuild the menus and the builders ask for
  // access again.
  std::filesystem::remove(*marker, ignored);
  auto production = environment_address("production", kDefaultLocalPort);
  if (base_address(app).origin() == production.origin()) {
    refresh_menus(app);
  } else {
    switch_environment(app, "production");  // refreshes the menus itself
  }
}

}  // namespace brivet
