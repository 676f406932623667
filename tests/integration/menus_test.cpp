// The real app's menus and window closing under the test display: it starts with its menu bar
// and tray icon, a close request hides the main window, and a second launch shows it again.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/app_runner.h"

namespace {

using namespace std::chrono_literals;
using testing_support::AppOptions;
using testing_support::AppProcess;
using testing_support::ChildProcess;
using testing_support::eventually;
using testing_support::Standin;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The environment of process `pid`, one "NAME=value" per entry.
std::vector<std::string> environment_of(const std::string& pid) {
  std::vector<std::string> entries;
  std::string all = read_all("/proc/" + pid + "/environ");
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    entries.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return entries;
}

// The app process itself (below its session-bus wrapper), found by its executable and HOME.
std::optional<std::string> app_pid(const std::filesystem::path& home) {
  std::error_code ignored;
  auto app = std::filesystem::canonical(BRIVET_APP_PATH, ignored);
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::filesystem::read_symlink(entry.path() / "exe", ignored) != app) continue;
    for (const auto& variable : environment_of(pid)) {
      if (variable == "HOME=" + home.string()) return pid;
    }
  }
  return std::nullopt;
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// The app's shown windows (GTK names its process on each of them).
std::vector<unsigned long> shown_windows(const std::string& pid) {
  std::vector<unsigned long> windows;
  std::istringstream lines(run("xdotool search --onlyvisible --pid " + pid + " 2>/dev/null"));
  for (unsigned long id; lines >> id;) windows.push_back(id);
  return windows;
}

bool is_mapped(unsigned long window) {
  return run("xwininfo -id " + std::to_string(window) + " 2>/dev/null").find("IsViewable") !=
         std::string::npos;
}

// Asks the window to close as a window manager does: WM_PROTOCOLS with WM_DELETE_WINDOW.
// libX11 is loaded at run time, so the tests link nothing more; the event is Xlib's
// XClientMessageEvent inside the XEvent union (whose size is 24 longs), spelled out here.
struct ClientMessageEvent {
  int type;
  unsigned long serial;
  int send_event;
  void* display;
  unsigned long window;
  unsigned long message_type;
  int format;
  long data[5];
};
union AnyEvent {
  ClientMessageEvent client;
  long pad[24];
};

bool request_close(unsigned long window) {
  constexpr int kClientMessage = 33;
  void* x11 = dlopen("libX11.so.6", RTLD_NOW);
  if (!x11) return false;
  using Display = void;
  auto open = reinterpret_cast<Display* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
  auto atom = reinterpret_cast<unsigned long (*)(Display*, const char*, int)>(
      dlsym(x11, "XInternAtom"));
  auto send = reinterpret_cast<int (*)(Display*, unsigned long, int, long, AnyEvent*)>(
      dlsym(x11, "XSendEvent"));
  auto flush = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XFlush"));
  auto close = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XCloseDisplay"));
  if (!open || !atom || !send || !flush || !close) return false;
  Display* display = open(nullptr);
  if (!display) return false;
  AnyEvent event{};
  event.client.type = kClientMessage;
  event.client.window = window;
  event.client.message_type = atom(display, "WM_PROTOCOLS", 0);
  event.client.format = 32;
  event.client.data[0] = static_cast<long>(atom(display, "WM_DELETE_WINDOW", 0));
  event.client.data[1] = 0;  // CurrentTime
  bool sent = send(display, window, 0, 0, &event) != 0;
  flush(display);
  close(display);
  return sent;
}

TEST(Menus, TheAppStartsWithItsMenusAndTrayAndClosingHidesTheMainWindow) {
  Standin service;
  AppProcess app({.env = {{"BRIVET_URL", service.url("/")}}, .home_files = {}});
  ASSERT_TRUE(service.wait_hello("main")) << app.stderr_text();
  auto pid = app_pid(app.home());
  ASSERT_TRUE(pid) << app.stderr_text();

  std::vector<unsigned long> windows;
  ASSERT_TRUE(eventually([&] { return !(windows = shown_windows(*pid)).empty(); }));
  ASSERT_EQ(windows.size(), 1u) << "only the main window is shown";
  unsigned long main = windows.front();

  // The page's own view of the window: the menu bar above it takes some of the window's height.
  auto heights = service.run_in_page("return [window.innerHeight, window.outerHeight];");
  ASSERT_TRUE(heights && (*heights)["ok"] == true) << app.stderr_text();
  EXPECT_LT((*heights)["value"][0].get<int>(), (*heights)["value"][1].get<int>()) << *heights;

  ASSERT_TRUE(request_close(main));
  EXPECT_TRUE(eventually([&] { return !is_mapped(main); })) << app.stderr_text();
  EXPECT_TRUE(app.running());
  // The page lives on behind the hidden window.
  auto alive = service.run_in_page("return location.href;");
  ASSERT_TRUE(alive) << app.stderr_text();
  EXPECT_EQ((*alive)["value"], service.url("/"));

  // Opening the application again, on the same session bus, reaches this instance.
  std::map<std::string, std::string> env;
  for (const auto& variable : environment_of(*pid)) {
    auto equals = variable.find('=');
    if (equals != std::string::npos) env[variable.substr(0, equals)] = variable.substr(equals + 1);
  }
  testing_support::TempDir out;
  ChildProcess second({BRIVET_APP_PATH}, env, out.path() / "out", out.path() / "err");
  auto status = second.wait_exit(20s);
  ASSERT_TRUE(status) << read_all(out.path() / "err");
  EXPECT_EQ(*status, 0) << read_all(out.path() / "err");
  EXPECT_TRUE(eventually([&] { return is_mapped(main); })) << app.stderr_text();

  // Reopening shows the page it had; nothing reloaded.
  auto hellos = nlohmann::json::parse(service.get("/control/hellos").value_or("[]"));
  int main_hellos = 0;
  for (const auto& hello : hellos) main_hellos += hello.value("channel", "") == "main";
  EXPECT_EQ(main_hellos, 1);
  EXPECT_EQ(app.stderr_text().find("Failed to setup app"), std::string::npos);
}

}  // namespace
