#include "base/child_keeper.h"

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "base/os_error.h"

namespace base {

namespace {

// --- the keeper -----------------------------------------------------------------------------------
//
// A process of its own, made once (forked twice, so that it is nobody's child here and is never
// waited for) that holds one end of a socket pair. This process sends it the group of every
// kept child when it starts (+pgid) and when it has ended (-pgid). When its end of the socket
// reads as closed (this process has ended, whatever the way), the keeper kills every group that
// is still listed and ends. It runs only async-signal-safe calls: it was forked from a process
// with threads.

constexpr std::size_t kMostGroups = 4096;
pid_t kept_groups[kMostGroups];  // in the keeper only

[[noreturn]] void run_keeper(int socket) {
  for (std::int32_t message = 0;;) {
    ssize_t got = ::recv(socket, &message, sizeof message, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof message)) break;  // the other end is gone
    if (message > 0) {
      for (auto& slot : kept_groups) {
        if (slot == 0) {
          slot = message;
          break;
        }
      }
    } else if (message < 0) {
      for (auto& slot : kept_groups) {
        if (slot == -message) slot = 0;
      }
    }
  }
  for (pid_t group : kept_groups) {
    if (group > 0) (void)::kill(-group, SIGKILL);
  }
  ::_exit(0);
}

// The keeper's socket: this process's end, or -1 when no keeper could be made (the children
// then still die with their forking thread, only what they started may outlive us).
int keeper_socket() {
  static const int socket = [] {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t middle = ::fork();
    if (middle == 0) {
      // Out of this process's session and group, so that a signal to either does not reach it.
      ::setsid();
      if (::fork() != 0) ::_exit(0);
      int null = ::open("/dev/null", O_RDWR);
      for (int stream = 0; stream < 3; ++stream) ::dup2(null, stream);
      // Nothing of ours stays open in the keeper but its own end: a pipe end held here would
      // keep another child's output from ever ending.
      if (ends[1] != 3) {
        ::dup2(ends[1], 3);
      } else {
        ::fcntl(3, F_SETFD, 0);
      }
#if defined(__linux__)
      ::close_range(4, ~0U, 0);
#else
      for (long fd = 4, most = ::sysconf(_SC_OPEN_MAX); fd < most; ++fd)
        ::close(static_cast<int>(fd));
#endif
      struct sigaction fresh {};
      fresh.sa_handler = SIG_DFL;
      for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &fresh, nullptr);
      run_keeper(3);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(ends[1]);
    if (middle < 0) {
      ::close(ends[0]);
      return -1;
    }
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    return ends[0];
  }();
  return socket;
}

void tell_keeper(std::int32_t message) {
  int socket = keeper_socket();
  if (socket < 0) return;
  while (::send(socket, &message, sizeof message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// --- the child ------------------------------------------------------------------------------------

// What the child is to become; it shares this process's memory until it executes the program
// (the parent's thread is held meanwhile), so it reads this and writes only `failure`.
struct Become {
  pid_t parent;
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;
  ChildStreams streams;
  int keeper;
  int failure;
};

// The child, on a stack of its own in this process's memory: only async-signal-safe calls until
// exec. It lists its own group with the keeper before it runs anything, so that nothing it starts
// can escape the keeper.
int become(void* arg) {
  auto& to = *static_cast<Become*>(arg);
  ::setpgid(0, 0);
  die_with_parent(to.parent);
  if (to.keeper >= 0) {
    const std::int32_t group = static_cast<std::int32_t>(::getpid());
    while (::send(to.keeper, &group, sizeof group, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
  }
  int failure = 0;
  const ChildStreams& streams = to.streams;
  int in = streams.in >= 0 ? streams.in : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) failure = errno;
  if (in == STDIN_FILENO) ::fcntl(STDIN_FILENO, F_SETFD, 0);  // dup2 onto itself keeps the flag
  if (!failure && streams.out >= 0 && ::dup2(streams.out, STDOUT_FILENO) < 0) failure = errno;
  if (!failure && streams.err >= 0 && ::dup2(streams.err, STDERR_FILENO) < 0) failure = errno;
  if (!failure && to.cwd && ::chdir(to.cwd) != 0) failure = errno;
  if (!failure) {
    // A fresh program starts with no blocked signals and with SIGPIPE and SIGCHLD at their
    // defaults, whatever this process has set up for itself (the child has its own copy of the
    // handlers: they are not shared without CLONE_SIGHAND).
    struct sigaction fresh {};
    fresh.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &fresh, nullptr);
    ::sigaction(SIGCHLD, &fresh, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(to.program, to.argv, to.envp);
    failure = errno;
  }
  to.failure = failure;
  ::_exit(127);
}

}  // namespace

void die_with_parent(pid_t parent) noexcept {
#if defined(__linux__)
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  if (::getppid() != parent) ::_exit(127);
}

Result<pid_t> spawn_kept(const char* program, char* const* argv, char* const* envp, const char* cwd,
                         ChildStreams streams) {
  Become to{::getpid(), program, argv, envp, cwd, streams, keeper_socket(), 0};

  // The child runs in this process's memory, as posix_spawn's does, so starting one costs the
  // same in a large process as in a small one (a fork would copy every page table first). This
  // thread is held until the child has executed the program or ended.
  constexpr std::size_t kStack = 64 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return err(os_error_text(errno));

  // No handler of ours may run in the child between the start and the exec.
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::clone(become, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                      &to);
  int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::munmap(stack, kStack);
  if (pid < 0) return err(os_error_text(clone_error));

  if (to.failure != 0) {
    (void)wait_kept(pid);
    return err(os_error_text(to.failure));
  }
  return pid;
}

std::optional<int> wait_kept(pid_t pid) {
  // Waits without reaping first: while the ended child is not reaped its number cannot be
  // reused, so the keeper never kills a group that is not ours.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  tell_keeper(-static_cast<std::int32_t>(pid));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return status;
}

}  // namespace base
