/*
 * Provides the session tests with transcript lines, file times and small repositories, and puts a
 * logging git in front of the real one. A global object sets up that wrapper before main by
 * pointing SHELL at a script. Code that asks the login shell for its PATH then finds the wrapper
 * first, while run starts commands without it, so building a repository adds nothing to the log.
 */
#include "fixtures.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/process.h"
#include "support/temp_dir.h"

namespace fixtures {

namespace {

// Before any test runs, SHELL names a fake login shell whose PATH puts a git wrapper first;
// the wrapper logs each call and hands it to the real git. The login PATH is computed once per
// process, so this must be in place before the first command of the program.
class CountingGit {
 public:
  CountingGit() {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/brivet-sessions-git-XXXXXX";
    // On failure folder_ stays empty, SHELL is left alone and the destructor removes nothing.
    if (!::mkdtemp(pattern)) return;
    folder_ = pattern;
    std::string real_git = "/usr/bin/git";
    // The wrapper needs an absolute path: calling plain "git" would find the wrapper again and
    // loop.
    for (const char* candidate : {"/usr/bin/git", "/usr/local/bin/git", "/bin/git"}) {
      if (std::filesystem::exists(candidate)) {
        real_git = candidate;
        break;
      }
    }
    std::filesystem::create_directories(folder_ / "bin");
    // "$*" joins the arguments into one log line, while "$@" passes them on separately, so spaces
    // inside one survive.
    write_script(folder_ / "bin/git", "#!/bin/sh\nprintf '%s\\t%s\\n' \"$PWD\" \"$*\" >> '" + log().string() +
                                          "'\nexec '" + real_git + "' \"$@\"\n");
    write_script(folder_ / "login-shell",
                 "#!/bin/sh\nprintf %s '" + (folder_ / "bin").string() + ":'\"$PATH\"\n");
    ::setenv("SHELL", (folder_ / "login-shell").c_str(), 1);
  }
  ~CountingGit() {
    std::error_code ignored;
    // The error code form keeps a failed removal from throwing out of the destructor.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  std::filesystem::path log() const { return folder_ / "git.log"; }

 private:
  static void write_script(const std::filesystem::path& path, const std::string& text) {
    // The unnamed stream closes at the end of this statement, so the script is complete before it
    // is made executable.
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::filesystem::path folder_;
};

CountingGit counting_git;

}  // namespace

std::string line(const nlohmann::json& value) { return value.dump() + "\n"; }

std::string user(const std::string& prompt, const std::string& cwd) {
  nlohmann::json value = {{"type", "user"}, {"message", {{"role", "user"}, {"content", prompt}}}};
  if (!cwd.empty()) value["cwd"] = cwd;
  return line(value);
}

void set_mtime(const std::filesystem::path& path, sessions::FileTime time, bool link) {
  timespec times[2];
  // The first entry is the access time, the second the modification time; both get the same value.
  times[0] = {static_cast<time_t>(time.seconds), static_cast<long>(time.nanos)};
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, link ? AT_SYMLINK_NOFOLLOW : 0), 0) << path;
}

std::string run(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  // The first element is the program and the rest its arguments, so argv must not be empty.
  base::ProcessSpec spec{argv[0], {argv.begin() + 1, argv.end()}, {}, cwd};
  auto result = base::run_process(spec);
  EXPECT_TRUE(result.ok() && result->succeeded()) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": "
                                                   << (result.ok() ? result->err : result.error());
  return result.ok() ? result->out : std::string();
}

void make_repo(const std::filesystem::path& path, const std::string& origin) {
  std::filesystem::create_directories(path);
  run({"git", "init", "-q", "-b", "main"}, path);
  testing_support::write_file(path / "README", "hello\n");
  run({"git", "add", "README"}, path);
  // The identity is given on the command line, so the commit works on a machine without git
  // settings.
  run({"git", "-c", "user.name=Test", "-c", "user.email=test@example.com", "commit", "-q", "-m", "first"}, path);
  if (!origin.empty()) run({"git", "remote", "add", "origin", origin}, path);
}

// The log covers the whole process, so callers compare the count before and after. A log not yet
// written gives an empty list.
std::vector<std::string> git_calls() {
  std::vector<std::string> calls;
  std::ifstream in(counting_git.log());
  for (std::string text; std::getline(in, text);) calls.push_back(text);
  return calls;
}

}  // namespace fixtures
