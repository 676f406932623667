// Restarting the application: the process replaces itself with the executable found at the path
// it was started from, with the arguments it was started with. An installed update has put the
// new version at that path; the kernel's own link to the running executable would still name the
// old one, so the path is read once at start-up.
//
// Nothing the running application needs is torn down before the exec: its session-bus connection
// stays open (notifications and the badge use it) and only the application's name is given up, so
// that the new process can take it; when the exec fails the name is taken back. Every descriptor
// above standard error is marked close-on-exec, so the new process inherits none of them, and its
// web processes, which lose their connections with those descriptors, end by themselves. They stay
// children of the process across the exec: the new process reaps the children it finds at start.
#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/file.h"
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

// The bus's answers to RequestName and ReleaseName that mean the name is ours or was given up.
constexpr guint32 kRequestPrimaryOwner = 1;
constexpr guint32 kRequestAlreadyOwner = 4;
constexpr guint32 kReleased = 1;
constexpr guint32 kDoNotQueue = 4;

// Calls a method of the bus itself that takes a name (and flags) and answers one number.
std::optional<guint32> call_bus(GDBusConnection* bus, const char* method, GVariant* parameters) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  return answer;
}

// Marks every descriptor above standard error close-on-exec. The marks change nothing for this
// process, so a failed exec leaves it as it was.
void close_descriptors_on_exec() {
  auto mark = [](int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  };
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(dir);
    std::vector<int> fds;
    while (dirent* entry = ::readdir(dir)) {
      char* end = nullptr;
      long fd = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0') continue;
      if (fd > STDERR_FILENO && fd != own) fds.push_back(static_cast<int>(fd));
    }
    ::closedir(dir);
    for (int fd : fds) mark(fd);
    return;
  }
  long limit = ::sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > 65536) limit = 65536;
  for (int fd = STDERR_FILENO + 1; fd < limit; ++fd) mark(fd);
}

// The process ids whose parent is this process, from /proc/<pid>/stat (its fourth field, after
// the parenthesised command name, which may itself hold spaces and parentheses).
std::vector<pid_t> current_children() {
  std::vector<pid_t> children;
  pid_t self = ::getpid();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while it is read; its read then fails (a stream would throw here).
    base::Result<std::string> read = base::read_file(entry.path() / "stat");
    if (!read) continue;
    const std::string& stat = *read;
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
    if (parent == self) children.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

}  // namespace

void reap_inherited_children() {
  // Before the application has started anything, every child is one that an earlier program of
  // this process left behind across an exec.
  std::vector<pid_t> children = current_children();
  if (children.empty()) return;
  try {
    std::thread([children] {
      for (pid_t child : children) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread they stay until this process ends; nothing else depends on them.
  }
}

base::Result<void> GtkApp::restart_impl() {
  if (kStartedAs.executable.empty()) return base::err("the application's path is unknown");
  std::vector<char*> argv;
  for (const auto& arg : kStartedAs.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(kStartedAs.executable.c_str()));
  argv.push_back(nullptr);

  // Give up the application's name on the session bus, so the new process can take it; the
  // connection itself stays.
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_));
  const char* id = g_application_get_application_id(G_APPLICATION(application_));
  bool released = false;
  if (bus && id) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    released = call_bus(bus, "ReleaseName", g_variant_new("(s)", id)) == kReleased;
  }
  close_descriptors_on_exec();
  std::fflush(nullptr);
  ::execv(kStartedAs.executable.c_str(), argv.data());
  int error = errno;

  // The exec failed: this process goes on, under its name again.
  if (released) {
    auto taken = call_bus(bus, "RequestName", g_variant_new("(su)", id, kDoNotQueue));
    if (taken != kRequestPrimaryOwner && taken != kRequestAlreadyOwner) {
      g_warning("the application's name on the session bus could not be taken back");
    }
  }
  return base::err(base::os_error_text(error));
}

}  // namespace shell::gtk
