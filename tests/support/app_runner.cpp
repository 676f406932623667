#include "support/app_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include "base/process.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

using namespace std::chrono_literals;

namespace {

// Splits at the first '=', so "A=b=c" gives A the value "b=c"; an entry without '=' is dropped.
// The map is a copy, which callers change without touching the test's own environment.
std::map<std::string, std::string> current_environment() {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  return env;
}

// The mode becomes 0700, so only the owner can run the script; an app run as another user needs
// the folder handed over to it first.
void write_executable(const std::filesystem::path& path, const std::string& content) {
  write_file(path, content);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env,
                           const std::filesystem::path& out_file,
                           const std::filesystem::path& err_file) {
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  // These pointers lead into the strings of env_text, so that vector must be complete before the
  // first is taken and must outlive the spawn call. The same holds for args and argp below.
  std::vector<char*> envp;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // With group 0 the child leads a new process group whose id is its own pid. That is what lets
  // terminate() signal -pid_ and reach the child's descendants without hitting the test itself.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  int rc = posix_spawnp(&pid_, argp[0], &actions, &attributes, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns its error instead of setting errno. The destructor does not run after
  // this throw, so the spawn objects are released before it.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() { terminate(); }

// Polls without blocking and keeps the result in status_, because a child can be reaped only once;
// later calls answer from there. Empty means the child had not ended by the deadline.
std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137, as a shell would report
      // it.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // The deadline is tested after the poll, so a time-out of zero still looks once, which
    // running() relies on.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(20ms);
  }
  return status_;
}

bool ChildProcess::running() { return !wait_exit(0ms).has_value(); }

void ChildProcess::terminate() {
  // A pid_ of 0 must not get past here: kill(-0) would signal the test's own group. Once the exit
  // is known there is nothing to do, so a second call is harmless.
  if (pid_ <= 0 || status_) return;
  ::kill(-pid_, SIGTERM);
  // Waits for the group's leader only, which has three seconds to end by itself before the whole
  // group is killed.
  if (!wait_exit(3s)) {
    ::kill(-pid_, SIGKILL);
    wait_exit(5s);
  }
  // Whatever the group left behind (the bus daemon, web processes) goes too.
  ::kill(-pid_, SIGKILL);
}

Standin::Standin() {
  auto out = dir_ / "standin.out";
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{BRIVET_STANDIN_PATH},
                                            current_environment(), out, dir_ / "standin.err");
  bool ready = eventually([&] {
    std::string text = read_file(out);
    // Without the line's end the number may be half written: "80" of "8080" would pass for a port.
    if (text.find('\n') == std::string::npos) return false;
    port_ = std::atoi(text.c_str());
    return true;
  });
  if (!ready || port_ <= 0) throw std::runtime_error("the stand-in service did not start");
}

Standin::Standin(const TlsFiles& tls) {
  auto out = dir_ / "standin.out";
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{BRIVET_STANDIN_PATH, "--tls-cert", tls.cert.string(), "--tls-key",
                               tls.key.string()},
      current_environment(), out, dir_ / "standin.err");
  // "PORT", "https PORT", "tunnel PORT", a line each.
  bool ready = eventually([&] {
    std::istringstream lines(read_file(out));
    std::string first, second, third;
    // Reaching the end of the text while reading the third line means its line break is not there
    // yet, so "tunnel 40" of "tunnel 40123" is not accepted and the next poll reads the file
    // afresh.
    if (!std::getline(lines, first) || !std::getline(lines, second) ||
        !std::getline(lines, third) || lines.eof()) {
      return false;
    }
    port_ = std::atoi(first.c_str());
    // The offsets skip the prefix: "https 8443" is read from its seventh character and gives 8443.
    // A line with another prefix sets no port.
    if (second.starts_with("https ")) https_port_ = std::atoi(second.c_str() + 6);
    if (third.starts_with("tunnel ")) tunnel_port_ = std::atoi(third.c_str() + 7);
    return true;
  });
  if (!ready || port_ <= 0 || https_port_ <= 0 || tunnel_port_ <= 0) {
    throw std::runtime_error("the stand-in service did not start: " +
                             read_file(dir_ / "standin.err"));
  }
}

std::vector<std::string> Standin::tunnel_targets() const {
  auto body = get("/control/tunnel");
  if (!body) return {};
  return nlohmann::json::parse(*body).get<std::vector<std::string>>();
}

Standin::~Standin() = default;

std::string Standin::url(const std::string& path) const {
  return "http://localhost:" + std::to_string(port_) + path;
}

// The same service under another host name, which a browser treats as a different origin from
// url().
std::string Standin::url_127(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// A failed connection and any status but 200 both come back empty, so callers cannot tell them
// apart.
std::optional<std::string> Standin::get(const std::string& path) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(15, 0);
  auto response = client.Get(path);
  if (!response || response->status != 200) return std::nullopt;
  return response->body;
}

bool Standin::post(const std::string& path, const std::string& body) const {
  httplib::Client client("127.0.0.1", port_);
  auto response = client.Post(path, body, "application/json");
  return response && response->status == 200;
}

// Queues the script for a page on the channel, then asks for the result under the job's id. Empty
// means that queueing failed or no result came in time; the job is not withdrawn then, so a page
// may still run it later.
std::optional<nlohmann::json> Standin::run_in_page(const std::string& script,
                                                   const std::string& channel,
                                                   std::chrono::seconds timeout) {
  // A new number for each job keeps a late result of an earlier one from being taken for this
  // one's.
  std::string id = "job-" + std::to_string(++next_job_);
  if (!post("/control/queue", nlohmann::json{{"id", id}, {"channel", channel}, {"script", script}}
                                  .dump())) {
    return std::nullopt;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The loop has no pause of its own, so its pace is that of get(). The deadline is checked only
    // between requests, and the last one may run past it.
    if (auto body = get("/control/result?id=" + id)) return nlohmann::json::parse(*body);
  }
  return std::nullopt;
}

std::optional<nlohmann::json> Standin::wait_hello(
    const std::string& channel, std::chrono::seconds timeout,
    const std::function<bool(const std::string&)>& accept) {
  std::optional<nlohmann::json> found;
  eventually(
      [&] {
        auto body = get("/control/hellos");
        if (!body) return false;
        for (const auto& hello : nlohmann::json::parse(*body)) {
          if (hello.value("channel", "") != channel) continue;
          if (accept && !accept(hello.value("url", ""))) continue;
          // The search goes on after a match, so the last fitting hello in the list is the one
          // returned.
          found = hello;
        }
        return found.has_value();
      },
      timeout);
  return found;
}

nlohmann::json Standin::requests() const {
  auto body = get("/control/requests");
  return body ? nlohmann::json::parse(*body) : nlohmann::json::array();
}

// Prepares everything the app will read before starting it: home files, fake tools, environment
// and, if asked, ownership. Changes made after the start do not reach its environment.
AppProcess::AppProcess(AppOptions options, const AppProgram& program) {
  home_ = dir_ / "home";
  std::filesystem::create_directories(home_);
  for (const auto& [relative, content] : options.home_files) write_file(home_ / relative, content);

  auto bin = dir_ / "bin";
  std::filesystem::create_directories(bin);
  // Records each address the app opens as one line, which opened_urls() reads, instead of starting
  // a browser.
  write_executable(bin / "xdg-open",
                   "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$BRIVET_TEST_OPENED\"\n");
  // Records the dialog's arguments, then prints the prepared answer; with no answer file it exits
  // with 1, as zenity does when the user cancels.
  write_executable(bin / "zenity",
                   "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$BRIVET_TEST_DIALOGS\"\n"
                   "[ -f \"$BRIVET_TEST_PORT_ANSWER\" ] || exit 1\n"
                   "cat \"$BRIVET_TEST_PORT_ANSWER\"\n");

  auto env = current_environment();
  env["HOME"] = home_.string();
  // These would take precedence over HOME and lead the app to the real user's folders instead of
  // the temporary ones.
  env.erase("XDG_DATA_HOME");
  env.erase("XDG_CONFIG_HOME");
  env.erase("XDG_CACHE_HOME");
  env.erase("BRIVET_URL");
  // The folder of fake tools comes first, so they are found before any real xdg-open or zenity.
  env["PATH"] = bin.string() + ":" + (env.count("PATH") ? env["PATH"] : "/usr/bin:/bin");
  env["no_proxy"] = "127.0.0.1,localhost";
  env["NO_PROXY"] = "127.0.0.1,localhost";
  // No accessibility bus: starting one on a fresh session bus can hold a page's first load for
  // the bus's whole time-out, and no test reads it.
  env["NO_AT_BRIDGE"] = "1";
  // Nothing but loopback: the app's update check aims at the production service.
  env["http_proxy"] = "http://127.0.0.1:9";
  env["https_proxy"] = "http://127.0.0.1:9";
  env["HTTPS_PROXY"] = "http://127.0.0.1:9";
  env["BRIVET_TEST_OPENED"] = (dir_ / "opened.txt").string();
  env["BRIVET_TEST_DIALOGS"] = (dir_ / "dialogs.txt").string();
  env["BRIVET_TEST_PORT_ANSWER"] = (dir_ / "port-answer.txt").string();
  // Software rendering: the test display has no GPU.
  env["LIBGL_ALWAYS_SOFTWARE"] = "1";
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  // Gives the app a session bus of its own. The child that is watched and signalled is therefore
  // dbus-run-session, with the app below it in the same group.
  std::vector<std::string> argv = {
      "dbus-run-session", "--",
      program.executable ? program.executable->string() : BRIVET_APP_PATH};
  if (program.as_nobody && ::geteuid() == 0) {
    // The display's cookie and a runtime folder of the user's own; everything else it needs to
    // write is below HOME or in `owned_folders`.
    if (auto cookie = env.find("XAUTHORITY"); cookie != env.end()) {
      // The other user may not be able to read the original cookie file, so a copy goes into the
      // folder handed over below.
      std::filesystem::copy_file(cookie->second, dir_ / "Xauthority");
      cookie->second = (dir_ / "Xauthority").string();
    }
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
    env["XDG_RUNTIME_DIR"] = (dir_ / "runtime").string();
    std::vector<std::filesystem::path> owned = program.owned_folders;
    owned.push_back(dir_.path());
    // Must follow the last file written above, since anything root creates afterwards would stay
    // root's.
    for (const auto& folder : owned) {
      base::ProcessSpec chown{"chown", {"-R", "nobody:nogroup", folder.string()}, {}, {}};
      auto done = base::run_process(chown);
      if (!done || !done->succeeded()) throw std::runtime_error("cannot chown " + folder.string());
    }
    // setpriv changes the user and then executes the rest in the same process, so the pid and
    // group stay valid. The output files are opened before that, and the app writes through the
    // inherited descriptors.
    argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  }
  process_ = std::make_unique<ChildProcess>(argv, env, dir_ / "app.out", dir_ / "app.err");
}

// Runs before any member is destroyed, so the app is stopped while its temporary folder still
// exists.
AppProcess::~AppProcess() { process_->terminate(); }

std::filesystem::path AppProcess::data_dir() const {
  return home_ / data_folder_in_home();
}

// Recognises processes by the HOME they were started with, which children inherit, so helper
// processes are found without following parent links.
std::vector<ProcessMemory> processes_with_home(const std::filesystem::path& home,
                                               const std::vector<std::string>& names) {
  std::vector<ProcessMemory> found;
  const std::string wanted = "HOME=" + home.string();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string name = read_file(entry.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    bool named = false;
    // Prefixes are compared because the kernel cuts these names to 15 characters:
    // "WebKitWebProcess" appears as "WebKitWebProces".
    for (const auto& prefix : names) named = named || name.rfind(prefix, 0) == 0;
    if (!named) continue;
    std::string environ = read_file(entry.path() / "environ");
    bool ours = false;
    for (std::size_t at = 0; at < environ.size() && !ours;) {
      std::size_t end = environ.find('\0', at);
      if (end == std::string::npos) end = environ.size();
      // Entries are separated by NUL and compared whole, so HOME=/tmp/a matches neither
      // HOME=/tmp/ab nor OLDHOME=/tmp/a.
      ours = environ.compare(at, end - at, wanted) == 0;
      at = end + 1;
    }
    if (!ours) continue;
    ProcessMemory process{std::stoi(pid), name, 0, 0};
    std::istringstream rollup(read_file(entry.path() / "smaps_rollup"));
    for (std::string line; std::getline(rollup, line);) {
      // The kernel counts in kB: "Rss: 2048 kB" becomes 2097152 bytes. The colon in the prefix
      // keeps out longer names such as "Pss_Anon:".
      if (line.rfind("Rss:", 0) == 0) process.rss = std::stoull(line.substr(4)) * 1024;
      if (line.rfind("Pss:", 0) == 0) process.pss = std::stoull(line.substr(4)) * 1024;
    }
    found.push_back(process);
  }
  return found;
}

std::vector<ProcessMemory> AppProcess::processes() const {
  return processes_with_home(home_, {"brivet-desktop", "WebKit"});
}

std::string AppProcess::stderr_text() const { return read_file(dir_ / "app.err"); }

std::vector<std::string> AppProcess::opened_urls() const {
  std::vector<std::string> urls;
  std::istringstream lines(read_file(dir_ / "opened.txt"));
  for (std::string line; std::getline(lines, line);) urls.push_back(line);
  return urls;
}

// Returns what was opened even when the time runs out, so the caller must check the size; it may
// also exceed count.
std::vector<std::string> AppProcess::wait_opened(size_t count, std::chrono::seconds timeout) const {
  eventually([&] { return opened_urls().size() >= count; }, timeout);
  return opened_urls();
}

// One entry per line of the record, so a dialog whose text contains line breaks fills several.
std::vector<std::string> AppProcess::dialogs() const {
  std::vector<std::string> dialogs;
  std::istringstream lines(read_file(dir_ / "dialogs.txt"));
  for (std::string line; std::getline(lines, line);) dialogs.push_back(line);
  return dialogs;
}

// Works while the app runs, as the fake zenity looks for the file at each dialog. Without an
// answer the file goes and the dialog counts as cancelled; removing an absent file is no error.
void AppProcess::set_port_dialog_answer(const std::optional<std::string>& answer) const {
  auto path = dir_ / "port-answer.txt";
  if (answer) {
    write_file(path, *answer);
  } else {
    std::filesystem::remove(path);
  }
}

// Tests the condition before the clock, so it runs at least once even with a zero time-out. The
// time the condition itself takes is not cut short.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace testing_support
