// Runs the real app and the stand-in service for integration tests. The display comes from the
// test command (one Xvfb for the whole run); each app run gets its own session bus
// (dbus-run-session), a temporary HOME, no_proxy for loopback, and stub `xdg-open` and `zenity`
// programs on PATH that record what they were asked.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace testing_support {

// A child process with its standard output and error in files.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::filesystem::path& out_file, const std::filesystem::path& err_file);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status (128 + signal for a signal), once it has ended within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  bool running();
  void terminate();  // SIGTERM to its process group, then SIGKILL after a grace period

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A certificate and its key, PEM files.
struct TlsFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// The stand-in service on 127.0.0.1.
class Standin {
 public:
  Standin();
  // Also serves the update feed over https with `tls`, behind a tunnel that takes every CONNECT
  // to it (an https proxy for the app: see `https_port` and `tunnel_port`).
  explicit Standin(const TlsFiles& tls);
  ~Standin();

  int port() const { return port_; }
  int https_port() const { return https_port_; }
  int tunnel_port() const { return tunnel_port_; }
  // The targets ("host:port") that CONNECT requests to the tunnel named, in order.
  std::vector<std::string> tunnel_targets() const;
  // http://localhost:PORT + path (the origin the app's local environment uses).
  std::string url(const std::string& path = "/") const;
  // http://127.0.0.1:PORT + path (another origin of the same server).
  std::string url_127(const std::string& path = "/") const;

  // Runs `script` as the body of an async function in the page of `channel` ("main" or "island")
  // and answers {"ok": true, "value": ...} or {"ok": false, "error": ...}; none when the page did
  // not answer within `timeout`.
  std::optional<nlohmann::json> run_in_page(const std::string& script,
                                            const std::string& channel = "main",
                                            std::chrono::seconds timeout = std::chrono::seconds(20));

  // Waits until a page of `channel` whose URL satisfies `accept` has loaded; answers its hello
  // ({"channel", "url", "bridge"}).
  std::optional<nlohmann::json> wait_hello(
      const std::string& channel, std::chrono::seconds timeout = std::chrono::seconds(30),
      const std::function<bool(const std::string& url)>& accept = {});

  // Every request the service received (the control channel aside).
  nlohmann::json requests() const;

  // Plain requests to the stand-in's own routes.
  std::optional<std::string> get(const std::string& path) const;
  bool post(const std::string& path, const std::string& body) const;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
  int https_port_ = 0;
  int tunnel_port_ = 0;
  mutable int next_job_ = 0;
};

// A running process and its resident and proportional memory, in bytes.
struct ProcessMemory {
  int pid;
  std::string name;
  std::uint64_t rss, pss;
};

// The processes whose environment sets HOME to `home` and whose name begins with one of
// `names`.
std::vector<ProcessMemory> processes_with_home(const std::filesystem::path& home,
                                               const std::vector<std::string>& names);

struct AppOptions {
  // Variables to set (a value) or unset (none) on top of the test's own environment.
  std::map<std::string, std::optional<std::string>> env;
  // Files to write below the app's HOME before it starts (relative path -> content).
  std::map<std::string, std::string> home_files;
};

// Which program runs, and as whom.
struct AppProgram {
  // The program to run (none: the app as built).
  std::optional<std::filesystem::path> executable;
  // When the tests run as root: run the app as the user "nobody" (group "nogroup"), who then
  // owns its HOME and `owned_folders`.
  bool as_nobody = false;
  std::vector<std::filesystem::path> owned_folders;
};

class AppProcess {
 public:
  explicit AppProcess(AppOptions options = {}, const AppProgram& program = {});
  ~AppProcess();

  const std::filesystem::path& home() const { return home_; }
  // The application data folder of this run.
  std::filesystem::path data_dir() const;

  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    return process_->wait_exit(timeout);
  }
  bool running() { return process_->running(); }
  std::string stderr_text() const;
  // The addresses the app handed to `xdg-open`, in order.
  std::vector<std::string> opened_urls() const;
  // Waits until `xdg-open` has been asked `count` times; answers what it got.
  std::vector<std::string> wait_opened(size_t count,
                                       std::chrono::seconds timeout = std::chrono::seconds(10)) const;
  // The argument lists the stub port dialog was started with, each joined by spaces, in order.
  std::vector<std::string> dialogs() const;
  // The answer the stub port dialog gives next (none: the user cancels).
  void set_port_dialog_answer(const std::optional<std::string>& answer) const;

  // The app's own process and the web engine's helpers it started (found by this run's HOME),
  // with their resident and proportional memory.
  std::vector<ProcessMemory> processes() const;

 private:
  TempDir dir_;
  std::filesystem::path home_;
  std::unique_ptr<ChildProcess> process_;
};

// Waits until `condition` holds, checking every 50 ms; answers whether it did within `timeout`.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace testing_support
