/*
 * Puts shell scripts named claude and security, and a login shell that finds them first, in a
 * temporary folder. A static object creates the folder and sets SHELL during program start, and
 * removes the folder at exit. Tests then change what claude does by writing a script and naming it
 * in the environment.
 */
#include "fake_claude.h"

#include <stdlib.h>

#include <fstream>

namespace claude_test {

namespace {

constexpr const char* kClaude = R"(#!/bin/sh
[ -n "$BRIVET_FAKE_LOG" ] && printf 'claude %s\n' "$*" >> "$BRIVET_FAKE_LOG"
if [ -z "$BRIVET_FAKE_CLAUDE" ]; then
  echo "sh: 1: claude: not found" >&2
  exit 127
fi
exec /bin/sh "$BRIVET_FAKE_CLAUDE" "$@"
)";

constexpr const char* kSecurity = R"(#!/bin/sh
[ -n "$BRIVET_FAKE_LOG" ] && printf 'security %s\n' "$*" >> "$BRIVET_FAKE_LOG"
if [ -n "$BRIVET_FAKE_KEYCHAIN" ] && [ "$#" = 3 ] && [ "$1" = find-generic-password ] &&
   [ "$2" = -s ] && [ "$3" = "Claude Code-credentials" ]; then
  echo 'keychain: "/Users/u/Library/Keychains/login.keychain-db"'
  exit 0
fi
echo "security: SecKeychainSearchCopyNext: The specified item could not be found in the keychain." >&2
exit 44
)";

class Fakes {
 public:
  Fakes() {
    char pattern[] = "/tmp/brivet-claude-fakes-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    folder_ = pattern;
    std::filesystem::create_directories(folder_ / "bin");
    write_script(folder_ / "bin/claude", kClaude);
    write_script(folder_ / "bin/security", kSecurity);
    // Ignores its arguments and prints the fakes' folder, a colon and the current PATH, so the
    // fakes are found before real programs of the same name.
    write_script(folder_ / "login-shell",
                 "#!/bin/sh\nprintf %s '" + (folder_ / "bin").string() + ":'\"$PATH\"\n");
    ::setenv("SHELL", (folder_ / "login-shell").c_str(), 1);
  }
  ~Fakes() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::filesystem::path bin() const { return folder_ / "bin"; }

 private:
  std::filesystem::path folder_;
};

Fakes& fakes() {
  static Fakes instance;
  return instance;
}

// Made when the program starts, before any test (or the login PATH) runs.
[[maybe_unused]] Fakes& made_at_start = fakes();

}  // namespace

const std::filesystem::path& fake_bin() {
  static const std::filesystem::path bin = fakes().bin();
  return bin;
}

void write_script(const std::filesystem::path& path, const std::string& body) {
  // A body with its own "#!" line is written as it is. The temporary stream closes at the end of
  // this statement, so the file is complete before it is made executable.
  std::ofstream(path) << (body.rfind("#!", 0) == 0 ? body : "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace claude_test
