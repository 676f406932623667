// Restarting the application: the process replaces itself with the executable found at the path
// it was started from, with the arguments it was started with. An installed update has put the
// new version at that path; the kernel's own link to the running executable would still name the
// old one, so the path is read once at start-up.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "shell/gtk/gtk_app.h"

namespace shell::gtk {

namespace {

struct StartedAs {
  std::string executable;
  std::vector<std::string> argv;
};

StartedAs read_started_as() {
  StartedAs started;
  std::error_code error;
  started.executable = std::filesystem::read_symlink("/proc/self/exe", error).string();
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    started.argv.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return started;
}

// Read while the process starts, before any update could replace the executable.
const StartedAs kStartedAs = read_started_as();

}  // namespace

base::Result<void> GtkApp::restart_impl() {
  if (kStartedAs.executable.empty()) return base::err("the application's path is unknown");
  std::vector<char*> argv;
  for (const auto& arg : kStartedAs.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(kStartedAs.executable.c_str()));
  argv.push_back(nullptr);
  // Give up the application's name on the session bus, so the new process can take it.
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_))) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
  }
  std::fflush(nullptr);
  ::execv(kStartedAs.executable.c_str(), argv.data());
  return base::err(base::os_error_text(errno));
}

}  // namespace shell::gtk
