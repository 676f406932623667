// The GTK shell's contract driver (gtk_driver.cpp) and the program's start (gtk_main.cpp).
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "contract/shell_driver.h"

namespace httplib {
class Server;
}

namespace contract {

class GtkDriver : public ShellDriver {
 public:
  static GtkDriver& instance();

  // Builds the GTK application with `identifier`, serves the test pages, and runs every test
  // beside the event loop; the process ends with the tests' outcome.
  [[noreturn]] void run(const std::string& identifier);

  static shell::AppContext context(const std::string& identifier);

  std::string backend() const override { return "gtk"; }
  shell::App& app() override { return *app_; }
  void reset() override;
  std::string page(const std::string& path) const override;
  std::optional<shell::Rect> shown_frame(const std::string& label) override;
  std::optional<shell::Size> page_size(const std::string& label) override;
  bool has_focus(const std::string& label) override;
  std::optional<std::string> page_url(const std::string& label) override;
  std::vector<std::string> scripts_run(const std::string& label) override;
  std::vector<std::string> menu_bar(const std::string& label) override;
  void click(const std::string& label) override;
  void user_close(const std::string& label) override;
  bool pick(const std::string& label, const std::vector<std::string>& path) override;
  void page_navigate(const std::string& label, const std::string& address) override;
  void change_screen(std::optional<shell::Size> size) override;

 private:
  void serve_pages();

  std::unique_ptr<shell::App> app_;
  std::unique_ptr<httplib::Server> server_;
  std::thread server_thread_;
  int port_ = 0;
  bool screen_changed_ = false;
};

}  // namespace contract
