// The GTK shell's restart: the process replaces itself with its own executable, and the new
// process inherits no descriptor beyond standard input, output and error and keeps no zombie
// children of the web processes the old one ran; when the exec fails the application goes on
// with its session bus and its name on it.
//
// Each case runs in a child process of this program (a restart replaces the whole process): the
// DISABLED_ tests are that child's part, started with --gtest_also_run_disabled_tests.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "contract/gtk/gtk_driver.h"
#include "contract/gtk/restart_report.h"
#include "shell/gtk/testing/gtk_probe.h"
#include "shell/platform.h"
#include "support/app_runner.h"
#include "support/temp_dir.h"

extern char** environ;

namespace contract {

using namespace std::chrono_literals;
using nlohmann::json;

std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return fds;
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

std::vector<std::pair<pid_t, char>> children() {
  std::vector<std::pair<pid_t, char>> found;
  pid_t self = getpid();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
    if (parent == self) found.emplace_back(static_cast<pid_t>(std::stol(name)), state);
  }
  return found;
}

namespace {

std::optional<json> read_report(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  json report = json::parse(text, nullptr, false);
  if (report.is_discarded()) return std::nullopt;
  return report;
}

void write_report(const std::string& path, const json& report) {
  std::ofstream(path, std::ios::trunc) << report.dump();
}

}  // namespace

std::optional<int> check_restarted_process() {
  const char* path = std::getenv("BRIVET_CONTRACT_REPORT");
  if (!path) return std::nullopt;
  auto report = read_report(path);
  if (!report || report->value("stage", "") != "restarting") return std::nullopt;

  // Before this program opens or starts anything of its own.
  (*report)["stage"] = "restarted";
  (*report)["descriptors"] = open_descriptors();
  json inherited = json::array();
  for (auto [pid, state] : children()) inherited.push_back(pid);
  (*report)["inherited"] = inherited;

  // The shell, built as the application builds it, takes care of what the old program left. Its
  // setup runs only in the primary instance: when it runs, the application's name on the session
  // bus was free for this process to take.
  shell::Builder builder = GtkDriver::instance().hook_builder();
  std::string report_path = path;
  json found = *report;
  builder.setup = [report_path, found](shell::App& app) -> base::Result<void> {
    std::thread([&app, report_path, found]() mutable {
      // The old web processes end once their connections are gone; give them the time to.
      auto deadline = std::chrono::steady_clock::now() + 20s;
      std::vector<std::pair<pid_t, char>> left;
      while (!(left = children()).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
      }
      json remaining = json::array();
      for (auto [pid, state] : left) remaining.push_back(std::to_string(pid) + " " + state);
      found["remaining"] = remaining;
      found["set_up"] = true;
      write_report(report_path, found);
      app.exit(0);
    }).detach();
    return {};
  };
  const char* identifier = std::getenv("BRIVET_CONTRACT_APP_ID");
  auto app = shell::build_platform_app(std::move(builder),
                                       GtkDriver::context(identifier ? identifier : "x.y"));
  if (!app) return 1;
  write_report(path, *report);  // restarted, not yet set up
  (*app)->run([](shell::App&, shell::RunEvent) {});
}

namespace {

std::map<std::string, std::string> environment_with(std::map<std::string, std::string> extra) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (auto& [name, value] : extra) env[name] = value;
  return env;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the disabled test `name` of `executable` in a child process with `env` added; answers its
// exit status, none when it did not end in time.
std::optional<int> run_child(const std::string& executable, const std::string& name,
                             std::map<std::string, std::string> env,
                             const testing_support::TempDir& dir) {
  testing_support::ChildProcess child(
      {executable, "--gtest_also_run_disabled_tests", "--gtest_filter=" + name},
      environment_with(std::move(env)), dir.path() / "out", dir.path() / "err");
  return child.wait_exit(90s);
}

std::string self_executable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Shows a page, so that the web processes run, and waits for it.
void show_a_page(shell::App& app) {
  shell::WindowSpec spec;
  spec.label = "main";
  spec.url = *base::Url::parse(driver().page("/plain"));
  ASSERT_TRUE(app.create_window(std::move(spec)));
  ASSERT_TRUE(shell::gtk::probe::wait_loaded(app, "main", 30s));
  ASSERT_FALSE(children().empty()) << "the web view runs web processes";
}

}  // namespace

TEST(GtkRestart, TheNewProcessInheritsNoDescriptorsAndNoZombieChildren) {
  testing_support::TempDir dir;
  auto report = dir.path() / "report.json";
  auto status = run_child(self_executable(), "DISABLED_GtkRestartChild.RestartsIntoItself",
                          {{"BRIVET_CONTRACT_REPORT", report.string()},
                           {"BRIVET_CONTRACT_APP_ID", "example.brivet.contract.restart"}},
                          dir);
  ASSERT_TRUE(status) << read_text(dir.path() / "err");
  EXPECT_EQ(*status, 0) << read_text(dir.path() / "out") << read_text(dir.path() / "err");
  auto found = read_report(report.string());
  ASSERT_TRUE(found) << read_text(dir.path() / "out") << read_text(dir.path() / "err");
  EXPECT_EQ((*found)["stage"], "restarted") << found->dump();
  EXPECT_EQ((*found)["descriptors"], json::array({0, 1, 2})) << found->dump();
  EXPECT_FALSE((*found)["inherited"].empty()) << "the old process's web processes came along";
  EXPECT_EQ((*found)["remaining"], json::array()) << found->dump();
  EXPECT_EQ((*found)["set_up"], true) << "the new process took the application's name and ran";
}

TEST(GtkRestart, AFailedExecKeepsTheSessionBusAndTheApplicationsName) {
  // A copy of this program that is gone by the time it restarts: the exec cannot find it.
  testing_support::TempDir dir;
  auto copy = dir.path() / "contract-copy";
  std::filesystem::copy_file(self_executable(), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  auto status = run_child(copy.string(), "DISABLED_GtkRestartChild.FindsNoExecutable",
                          {{"BRIVET_CONTRACT_APP_ID", "example.brivet.contract.failing"}}, dir);
  ASSERT_TRUE(status) << read_text(dir.path() / "err");
  EXPECT_EQ(*status, 0) << read_text(dir.path() / "out") << read_text(dir.path() / "err");
  EXPECT_NE(read_text(dir.path() / "out").find("[  PASSED  ] 1 test"), std::string::npos)
      << read_text(dir.path() / "out");
}

// --- the children's part ---------------------------------------------------------------------------

TEST(DISABLED_GtkRestartChild, RestartsIntoItself) {
  shell::App& app = driver().app();
  show_a_page(app);
  const char* path = std::getenv("BRIVET_CONTRACT_REPORT");
  ASSERT_TRUE(path);
  write_report(path, {{"stage", "restarting"}});
  auto restarted = app.run_on_main([&] { return app.restart(); });
  ADD_FAILURE() << "the restart returned: " << (restarted ? "" : restarted.error());
}

TEST(DISABLED_GtkRestartChild, FindsNoExecutable) {
  shell::App& app = driver().app();
  show_a_page(app);
  ASSERT_TRUE(shell::gtk::probe::owns_bus_name(app));
  std::filesystem::remove(self_executable());
  auto restarted = app.run_on_main([&] { return app.restart(); });
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error(), "No such file or directory (os error 2)");
  // The application goes on as it was: its bus connection open, its name on it, its page alive.
  EXPECT_TRUE(shell::gtk::probe::owns_bus_name(app));
  auto alive = shell::gtk::probe::evaluate(app, "main", "1 + 1", 5s);
  ASSERT_TRUE(alive) << alive.error();
  EXPECT_EQ(*alive, 2);
}

}  // namespace contract
