/*
 * Holds what the drivers share: a script that adds its name to a list kept in the page, and a
 * builder whose handlers pass events on to the current hooks.
 */
#include "contract/shell_driver.h"

#include <nlohmann/json.hpp>

namespace contract {

std::string marker_script(const std::string& name) {
  return "(window.__contract_ran = window.__contract_ran || []).push(" +
         nlohmann::json(name).dump() + ");";
}

shell::Builder ShellDriver::hook_builder() {
  shell::Builder builder;
  // Looks the hook up at each event, so a test can set it after the app is built.
  builder.window_event_handler = [this](shell::App& app, const std::string& label,
                                        shell::WindowEvent& event) {
    if (hooks_.window_event) hooks_.window_event(app, label, event);
  };
  builder.menu_listener = [this](shell::App& app, shell::MenuEvent& event) {
    if (hooks_.menu) hooks_.menu(app, event);
  };
  return builder;
}

}  // namespace contract
