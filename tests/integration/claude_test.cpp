// The real app answers the service's page about Claude Code and signs it in: `claude_status`
// probes this machine, and `claude_connect` runs a fake `claude setup-token` found on the login
// shell's PATH and hands its token to the stand-in service.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/build_settings.h"
#include "base/file.h"
#include "support/app_runner.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::AppProcess;
using testing_support::Standin;
using testing_support::TempDir;

void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

// A fake login shell whose PATH is `path`: the app's commands find their programs there.
std::string login_shell(const TempDir& dir, const std::string& path) {
  write_script(dir / "login-shell", "printf %s '" + path + "'\n");
  return (dir / "login-shell").string();
}

// Calls `command` from the page and answers the outcome as the page saw it, as JSON text (so the
// order of the answer's keys shows).
std::string page_call(Standin& service, const std::string& command, const std::string& args) {
  auto outcome = service.run_in_page(
      "try { return JSON.stringify({ ok: true, value: await window.__BRIVET__.invoke('" + command +
          "', " + args + ") }); }"
          "catch (e) { return JSON.stringify({ ok: false, error: e }); }",
      "main", std::chrono::seconds(60));
  if (!outcome || !(*outcome)["ok"].get<bool>()) return "no answer";
  return (*outcome)["value"].get<std::string>();
}

TEST(Claude, StatusAnswersTheThreeFactsInOrder) {
  TempDir dir;
  Standin service;
  // No `claude` on this login PATH; a credentials file in the app's home.
  AppProcess app({.env = {{"BRIVET_URL", service.url("/")}, {"SHELL", login_shell(dir, "/usr/bin:/bin")}},
                  .home_files = {{".claude/.credentials.json", "{}"}}});
  ASSERT_TRUE(service.wait_hello("main")) << app.stderr_text();
  EXPECT_EQ(page_call(service, "claude_status", "{}"),
            R"({"ok":true,"value":{"installed":false,"version":null,"signedIn":true}})")
      << app.stderr_text();
}

TEST(Claude, ConnectSignsInWithTheFakeToolAndUploadsTheToken) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  const std::string token =
      std::string(base::build::claude_token_prefix) + "Int3gration_Token-0123456789abcdefghijklmnopqrstuvwxyz";
  write_script(dir / "bin/claude",
               "[ \"$1\" = setup-token ] || exit 2\n"
               "stty raw -echo\n"
               "printf 'Press Enter to open the browser\\r\\n'\n"
               "dd bs=1 count=1 of=/dev/null 2>/dev/null\n"
               "printf '\\033[32m" + token.substr(0, 20) + "\\033[0m" + token.substr(20) +
                   "\\r\\nStore this token somewhere safe\\r\\n'\n"
               "exec sleep 30\n");

  Standin service;
  AppProcess app({.env = {{"BRIVET_URL", service.url("/")},
                          {"SHELL", login_shell(dir, (dir / "bin").string() + ":/usr/bin:/bin")}},
                  .home_files = {}});
  ASSERT_TRUE(service.wait_hello("main")) << app.stderr_text();

  EXPECT_EQ(page_call(service, "claude_connect", "{ ticket: 'page-ticket' }"),
            R"({"ok":true,"value":{"ok":true}})")
      << app.stderr_text();
  auto arrived = nlohmann::json::parse(service.get("/control/credential/last").value_or("null"));
  ASSERT_TRUE(arrived.is_object()) << arrived.dump();
  EXPECT_EQ(arrived["method"], "PUT");
  EXPECT_EQ(arrived["headers"]["x-brivet-ticket"], "page-ticket");
  EXPECT_EQ(arrived["headers"]["content-type"], "application/json");
  EXPECT_EQ(arrived["body"], "{\"token\":\"" + token + "\"}");
  EXPECT_EQ(app.stderr_text().find(token.substr(13)), std::string::npos);  // never logged
}

// A kill -9 of the app during a sign-in ends the tool, even one that ignores the terminal's
// hang-up.
TEST(Claude, TheSignInEndsWithTheApp) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  const std::string root = dir.path().string();
  write_script(dir / "bin/claude",
               "trap '' HUP\n"
               "awk '/^PPid:/ { print $2 }' /proc/$$/status > '" +
                   root +
                   "/app.pid.part'\n"
                   "mv '" +
                   root + "/app.pid.part' '" + root +
                   "/app.pid'\n"
                   "echo $$ > '" +
                   root +
                   "/claude.pid'\n"
                   "while :; do sleep 1; done\n");
  Standin service;
  AppProcess app({.env = {{"BRIVET_URL", service.url("/")},
                          {"SHELL", login_shell(dir, (dir / "bin").string() + ":/usr/bin:/bin")}},
                  .home_files = {}});
  ASSERT_TRUE(service.wait_hello("main")) << app.stderr_text();
  service.run_in_page("window.__BRIVET__.invoke('claude_connect', { ticket: 't' }); return true;",
                      "main");
  ASSERT_TRUE(testing_support::eventually(
      [&] { return fs::exists(dir / "app.pid") && fs::exists(dir / "claude.pid"); },
      std::chrono::seconds(30)))
      << app.stderr_text();
  pid_t app_pid = 0, claude_pid = 0;
  std::ifstream(dir / "app.pid") >> app_pid;
  std::ifstream(dir / "claude.pid") >> claude_pid;
  ASSERT_GT(app_pid, 1);
  auto ended = [](pid_t pid) {
    // Read without a stream: a process that ends meanwhile fails the read, which a stream throws for.
    auto read = base::read_file("/proc/" + std::to_string(pid) + "/stat");
    std::string text = read ? *read : std::string();
    auto close = text.rfind(')');
    return text.empty() || close == std::string::npos || text.substr(close + 2, 1) == "Z";
  };
  ASSERT_FALSE(ended(claude_pid));
  ASSERT_EQ(::kill(app_pid, SIGKILL), 0);
  EXPECT_TRUE(
      testing_support::eventually([&] { return ended(claude_pid); }, std::chrono::seconds(10)));
  if (!ended(claude_pid)) ::kill(claude_pid, SIGKILL);
}

}  // namespace
