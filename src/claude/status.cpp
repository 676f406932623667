/*
 * Asks the shell and the file system how Claude Code stands for this user and answers a page
 * command with the result as JSON. The command passes its answer to a coroutine, which waits for
 * the probe on a blocking thread. A finished and a cancelled probe then take the same path through
 * the fallback and the serializer, so the page gets the same members either way.
 */
#include "claude/status.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/paths.h"
#include "base/text.h"
#include "sessions/runner.h"

namespace claude {

namespace {

constexpr const char* kVersionLine = "claude --version";
// Only the exit status counts; the item's attributes would go to standard output.
constexpr const char* kKeychainLine =
    "security find-generic-password -s 'Claude Code-credentials' >/dev/null";
constexpr const char* kCredentialsFile = ".claude/.credentials.json";

// A look-up that fails for whatever reason reads the same as an absent item: false.
bool keychain_item_found() { return sessions::run_shell(kKeychainLine).ok(); }

// Follows links: a dangling one does not count.
bool credentials_file_found() {
  auto home = base::home_dir();
  // Presence is enough, the content is not read. Without a home directory the test stops before
  // `home` is dereferenced.
  return home && base::exists_following_links(*home / kCredentialsFile);
}

void answer_status(const shell::Answer& answer, base::Result<ClaudeStatus> probed) {
  answer.ok_text(claude_status_json(status_or_nothing(std::move(probed))));
}

}  // namespace

std::string claude_status_json(const ClaudeStatus& status) {
  // The ordered type keeps insertion order; plain nlohmann::json would sort the keys by name.
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["installed"] = status.installed;
  value["version"] = status.version ? nlohmann::ordered_json(*status.version) : nullptr;
  value["signedIn"] = status.signed_in;
  return shell::Answer::dump(value);
}

std::optional<std::string> first_word(std::string_view output) {
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < output.size()) {
    auto [c, length] = base::char_at(output, i);
    if (base::is_white_space(c)) {
      // For " 1.2 x" the word starts at 1 and the space at 4 ends it, giving substr(1, 3), "1.2".
      if (start != std::string_view::npos) return std::string(output.substr(start, i - start));
    } else if (start == std::string_view::npos) {
      start = i;
    }
    // Steps over whole characters, so a multi-byte space is recognised and no cut falls inside a
    // character.
    i += length;
  }
  if (start == std::string_view::npos) return std::nullopt;
  return std::string(output.substr(start));
}

ClaudeStatus probe_claude_status() {
  ClaudeStatus status;
  // All three steps always run, in this order; none cuts the others short.
  if (auto printed = sessions::run_shell(kVersionLine)) status.version = first_word(*printed);
  bool in_keychain = keychain_item_found();
  bool in_file = credentials_file_found();
  status.installed = status.version.has_value();
  status.signed_in = in_keychain || in_file;
  return status;
}

ClaudeStatus status_or_nothing(base::Result<ClaudeStatus> probed) {
  if (!probed) return ClaudeStatus{};
  return std::move(*probed);
}

// `answer` is taken by value so that it lives in the coroutine's frame across the wait.
shell::Task read_claude_status_on(shell::Runtime& blocking_on, shell::Answer answer) {
  base::Result<ClaudeStatus> probed = co_await blocking_on.blocking(probe_claude_status);
  answer_status(answer, std::move(probed));
}

shell::Task claude_status_command(shell::App&, shell::Call call) {
  return read_claude_status_on(shell::Runtime::global(), std::move(call.answer));
}

}  // namespace claude
