#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/child_keeper.h"
#include "base/fatal.h"
#include "base/os_error.h"
#include "base/unique_fd.h"

extern char** environ;

namespace base {

namespace {

constexpr std::size_t kFirstRead = 65536;
constexpr int kPipeSize = 1 << 20;

bool names(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

}  // namespace

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& env_set) {
  std::vector<std::string> env;
  for (char** p = environ; p && *p; ++p) env.emplace_back(*p);
  for (const auto& [name, value] : env_set) {
    std::string line = name + "=" + value;
    bool found = false;
    for (auto& entry : env) {
      if (names(entry, name)) {
        entry = line;
        found = true;
      }
    }
    if (!found) env.push_back(std::move(line));
  }
  return env;
}

namespace {

std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& entry : env) {
    if (names(entry, name)) return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

// The program to execute: a path as given, or a bare name found in the child's PATH.
Result<std::string> resolve_program(const ProcessSpec& spec, const std::vector<std::string>& env) {
  if (spec.program.empty()) return err(os_error_text(ENOENT));
  if (spec.program.find('/') != std::string::npos) return spec.program;
  std::string path = env_value(env, "PATH").value_or("/usr/bin:/bin");
  int last_error = ENOENT;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate = end > start ? path.substr(start, end - start) : std::string(".");
    candidate.append("/").append(spec.program);
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      last_error = EACCES;
    }
    start = end + 1;
  }
  return err(os_error_text(last_error));
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A working folder that exists and is a folder, or the error that chdir would give. A path
// that holds a NUL names no folder (the system would see only the text before it).
Result<void> check_cwd(const ProcessSpec& spec) {
  if (!spec.cwd) return {};
  if (holds_nul(spec.cwd->native())) return err(os_error_text(ENOENT));
  struct stat info {};
  if (::stat(spec.cwd->c_str(), &info) != 0) return err(os_error_text(errno));
  if (!S_ISDIR(info.st_mode)) return err(os_error_text(ENOTDIR));
  return {};
}

struct Spawned {
  pid_t pid;
};

// Starts the child with the given descriptors for its standard streams (-1: inherit, or
// /dev/null for standard input when `kept`). A kept child, with its own process group, ends with
// this process (see child_keeper.h) and is waited for with wait_kept.
Result<Spawned> start(const ProcessSpec& spec, bool kept, int out_fd, int err_fd) {
  if (auto cwd = check_cwd(spec); !cwd) return std::move(cwd).take_error();
  // A NUL would cut the program, an argument or a variable short: nothing is started then.
  bool cut = holds_nul(spec.program);
  for (const auto& arg : spec.args) cut = cut || holds_nul(arg);
  for (const auto& [name, value] : spec.env_set) cut = cut || holds_nul(name) || holds_nul(value);
  if (cut) return err(os_error_text(EINVAL));
  std::vector<std::string> env = child_environment(spec.env_set);
  auto program = resolve_program(spec, env);
  if (!program) return std::move(program).take_error();

  std::vector<std::string> argv_text;
  argv_text.reserve(spec.args.size() + 1);
  argv_text.push_back(spec.program);
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  if (kept) {
    auto pid = spawn_kept(program->c_str(), argv.data(), envp.data(),
                          spec.cwd ? spec.cwd->c_str() : nullptr, ChildStreams{-1, out_fd, err_fd});
    if (!pid) return std::move(pid).take_error();
    return Spawned{*pid};
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());
  // The child starts with default signal handling and no blocked signals, whatever this
  // process has set up for itself (an ignored SIGPIPE would otherwise be inherited).
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return err(os_error_text(rc));
  return Spawned{pid};
}

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(os_error_text(errno));
  return std::pair<UniqueFd, UniqueFd>{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The child's wait status; none when it cannot be had (the child was reaped elsewhere, or
// SIGCHLD is ignored so that the kernel reaped it), which must not read as a clean exit.
std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

}  // namespace

Result<ProcessOutput> run_process(const ProcessSpec& spec) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::move(out_pipe).take_error();
#ifdef F_SETPIPE_SZ
  // A larger pipe for standard output (a diff, an archive): fewer wake-ups per megabyte. Where
  // the system refuses, the default size serves.
  (void)::fcntl(out_pipe->first.get(), F_SETPIPE_SZ, kPipeSize);
#endif
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::move(err_pipe).take_error();
  auto spawned = start(spec, true, out_pipe->second.get(), err_pipe->second.get());
  out_pipe->second.reset();
  err_pipe->second.reset();
  if (!spawned) return std::move(spawned).take_error();

  ProcessOutput output;
  // Both pipes are drained together so that a child filling one never blocks on it while we
  // wait on the other. Output is read straight into its string, which grows by doubling (its
  // size runs ahead of what was read, which `used` counts), rather than through a small buffer.
  UniqueFd* fds[2] = {&out_pipe->first, &err_pipe->first};
  std::string* sinks[2] = {&output.out, &output.err};
  std::size_t used[2] = {0, 0};
  for (;;) {
    pollfd polls[2];
    int count = 0;
    int which[2];
    for (int k = 0; k < 2; ++k) {
      if (fds[k]->get() >= 0) {
        polls[count] = {fds[k]->get(), POLLIN, 0};
        which[count++] = k;
      }
    }
    if (count == 0) break;
    int ready = ::poll(polls, static_cast<nfds_t>(count), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int p = 0; p < count; ++p) {
      if (!(polls[p].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      int k = which[p];
      std::string& sink = *sinks[k];
      if (used[k] == sink.size()) sink.resize(std::max<std::size_t>(kFirstRead, sink.size() * 2));
      ssize_t n = ::read(fds[k]->get(), sink.data() + used[k], sink.size() - used[k]);
      if (n > 0) {
        used[k] += static_cast<std::size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        fds[k]->reset();
      }
    }
  }
  out_pipe->first.reset();
  err_pipe->first.reset();
  output.out.resize(used[0]);
  output.err.resize(used[1]);

  std::optional<int> status = wait_kept(spawned->pid);
  if (status && WIFEXITED(*status)) {
    output.exit_code = WEXITSTATUS(*status);
  } else if (status && WIFSIGNALED(*status)) {
    output.signal = WTERMSIG(*status);
  }
  return output;
}

Result<void> spawn_detached(const ProcessSpec& spec) {
  auto spawned = start(spec, false, -1, -1);
  if (!spawned) return std::move(spawned).take_error();
  pid_t pid = spawned->pid;
  // A waiter thread reaps the child when it ends, so that no zombie remains.
  try {
    std::thread([pid] { wait_for(pid); }).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
  return {};
}

}  // namespace base
