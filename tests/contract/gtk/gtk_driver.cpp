// The contract on the GTK shell, under the X display (and window manager, if any) that the test
// command provides: one GTK application for the whole program, its event loop on the main thread,
// and the tests on a thread of their own. What is shown is read back from the X server, GTK and
// the pages themselves.
#include "contract/gtk/gtk_driver.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "shell/gtk/testing/gtk_probe.h"
#include "shell/platform.h"

namespace contract {

namespace probe = shell::gtk::probe;
using namespace std::chrono_literals;

namespace {

const char* kPlain =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>plain</title></head>"
    "<body style=\"margin:0;background:#335\">plain</body></html>";
// 500 x 120 px of content inside the browser's default 8 px body margin.
const char* kWide =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>wide</title></head><body>"
    "<div style=\"width:500px;height:120px;background:#4a6\">wide</div></body></html>";

std::string frames_page() {
  std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>frames</title></head><body>";
  for (int i = 0; i < 10; ++i) {
    page += "<iframe src=\"/plain\" style=\"display:block;width:300px;height:70px\"></iframe>";
  }
  return page + "</body></html>";
}

std::string run_quietly(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

}  // namespace

GtkDriver& GtkDriver::instance() {
  // Never destroyed: the process ends inside the event loop, with the application still built.
  static GtkDriver* driver = new GtkDriver;
  return *driver;
}

shell::AppContext GtkDriver::context(const std::string& identifier) {
  shell::AppContext context;
  context.settings.product_name = "Brivet";
  context.settings.version = "0.1.5";
  context.settings.identifier = identifier;
  return context;
}

void GtkDriver::serve_pages() {
  server_ = std::make_unique<httplib::Server>();
  server_->Get("/plain", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kPlain, "text/html");
  });
  server_->Get("/refused", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kPlain, "text/html");
  });
  server_->Get("/wide", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kWide, "text/html");
  });
  server_->Get("/frames", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(frames_page(), "text/html");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  server_thread_ = std::thread([this] { server_->listen_after_bind(); });
}

void GtkDriver::run(const std::string& identifier) {
  // Software rendering: the test display has no GPU.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  serve_pages();
  shell::Builder hooks = hook_builder();
  hooks.setup = [this](shell::App&) -> base::Result<void> {
    // The tests run beside the event loop; the last of them ends the application.
    std::thread([this] {
      int failed = RUN_ALL_TESTS();
      app_->exit(failed);
    }).detach();
    return {};
  };
  auto built = shell::build_platform_app(std::move(hooks), context(identifier));
  if (!built) {
    std::fprintf(stderr, "the GTK shell could not be built: %s\n", built.error().c_str());
    std::exit(1);
  }
  app_ = std::move(*built);
  app_->run([](shell::App&, shell::RunEvent) {});
}

void GtkDriver::reset() {
  // The hooks are read on the main thread, where the application's handlers run.
  (void)app_->run_on_main([this] { hooks_ = {}; });
  (void)app_->run_on_main([this]() -> base::Result<void> {
    for (const char* label : {"main", "island", "other"}) {
      if (app_->has_window(label)) (void)app_->destroy(label);
    }
    return app_->menus().set_app_menu(shell::Menu{});
  });
  if (screen_changed_) change_screen(std::nullopt);
}

std::string GtkDriver::page(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::optional<shell::Rect> GtkDriver::shown_frame(const std::string& label) {
  auto geometry = probe::x_geometry(*app_, label);
  auto screen = probe::x_screen_size(*app_);
  if (!geometry || !geometry->viewable || !screen) return std::nullopt;
  // From X's top-left origin to the shell's bottom-left one, around the first screen at 0, 0.
  return shell::Rect{static_cast<double>(geometry->x),
                     static_cast<double>(screen->second - (geometry->y + geometry->height)),
                     static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
}

std::optional<shell::Size> GtkDriver::page_size(const std::string& label) {
  auto size = probe::evaluate(*app_, label, "[innerWidth, innerHeight]", 5s);
  if (!size || !size->is_array() || size->size() != 2) return std::nullopt;
  return shell::Size{(*size)[0].get<double>(), (*size)[1].get<double>()};
}

bool GtkDriver::has_focus(const std::string& label) { return probe::has_input_focus(*app_, label); }

std::optional<std::string> GtkDriver::page_url(const std::string& label) {
  if (!probe::wait_loaded(*app_, label, 0ms)) return std::nullopt;
  auto href = probe::evaluate(*app_, label, "location.href", 5s);
  if (!href || !href->is_string()) return std::nullopt;
  return href->get<std::string>();
}

std::vector<std::string> GtkDriver::scripts_run(const std::string& label) {
  auto ran = probe::evaluate(*app_, label, "window.__contract_ran || []", 5s);
  if (!ran || !ran->is_array()) return {};
  return ran->get<std::vector<std::string>>();
}

std::vector<std::string> GtkDriver::menu_bar(const std::string& label) {
  return probe::menu_bar_labels(*app_, label);
}

void GtkDriver::click(const std::string& label) {
  auto xid = probe::x_window(*app_, label);
  auto geometry = probe::x_geometry(*app_, label);
  ASSERT_TRUE(xid && geometry);
  std::string out = run_quietly("xdotool mousemove --sync --window " + std::to_string(*xid) + " " +
                                std::to_string(geometry->width / 2) + " " +
                                std::to_string(geometry->height / 2) + " click 1");
  EXPECT_EQ(out, "");
  // Whatever the click sets off (a window manager's focus change) has reached X.
  (void)app_->run_on_main([] {});
  std::this_thread::sleep_for(200ms);
}

void GtkDriver::user_close(const std::string& label) {
  ASSERT_TRUE(probe::request_close(*app_, label));
}

bool GtkDriver::pick(const std::string& label, const std::vector<std::string>& path) {
  return probe::activate_menu_item(*app_, label, path);
}

void GtkDriver::page_navigate(const std::string& label, const std::string& address) {
  auto sent = probe::evaluate(*app_, label,
                              "location.href = " + nlohmann::json(address).dump() + ", 'sent'", 5s);
  EXPECT_TRUE(sent) << sent.error();
}

void GtkDriver::change_screen(std::optional<shell::Size> size) {
  // The X server of the tests cannot make its screen smaller than its one output: the output goes
  // off for a smaller screen (GDK then takes the whole screen as its one monitor) and comes back
  // with the screen's own size.
  std::string out;
  if (size) {
    out = run_quietly("xrandr --output screen --off --fb " + std::to_string(int(size->width)) +
                      "x" + std::to_string(int(size->height)));
    screen_changed_ = true;
  } else {
    out = run_quietly("xrandr --fb 1920x1080 --output screen --mode 1920x1080");
    screen_changed_ = false;
  }
  EXPECT_EQ(out, "");
}

ShellDriver& driver() { return GtkDriver::instance(); }

}  // namespace contract
