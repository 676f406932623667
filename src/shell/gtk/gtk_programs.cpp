// Programs outside the application: the user's browser and the local-port dialog.
#include <string>

#include "base/process.h"
#include "shell/gtk/gtk_app.h"

namespace shell::gtk {

base::Result<void> GtkApp::open_in_browser_impl(const std::string& address) {
  // The address is the one argument; no shell reads it. The child is reaped in the background.
  base::ProcessSpec spec;
#ifdef __APPLE__
  spec.program = "open";
#else
  spec.program = "xdg-open";
#endif
  spec.args = {address};
  return base::spawn_detached(spec);
}

std::optional<std::string> GtkApp::run_port_dialog_impl(std::uint16_t port) {
  base::ProcessSpec spec;
  spec.program = "zenity";
  spec.args = {"--entry", "--title", "Local port", "--text", "Which port is your local Brivet on?",
               "--entry-text", std::to_string(port), "--ok-label", "Use", "--cancel-label",
               "Cancel"};
  auto output = base::run_process(spec);
  if (!output || !output->succeeded()) return std::nullopt;
  return output->out;
}

}  // namespace shell::gtk
