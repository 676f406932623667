/*
 * Finds the handler for a page command by its name and starts it. One constant table pairs names
 * with handlers; at compile time its names are checked and its positions grouped by name length,
 * so a look-up compares only names as long as the one asked for. Dispatching then either runs the
 * handler before returning or gives its task to the shared runtime. The handlers defined here turn
 * a call into a plain function call and its result into the answer.
 */
#include "lib/commands.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "claude/connect.h"
#include "claude/status.h"
#include "island/commands.h"
#include "lib/environment.h"
#include "lib/shell_commands.h"
#include "pack/move.h"
#include "sessions/record.h"
#include "sessions/scan.h"
#include "shell/args.h"
#include "update/restart.h"

namespace brivet {

namespace {

// --- commands whose work lives where no call is known ---------------------------------------------

void environment_command(shell::App& app, const shell::Call& call) {
  call.answer.ok(environment_items(app));
}

void set_environment_command(shell::App& app, const shell::Call& call) {
  shell::Args args(call);
  auto id = args.get<std::string>("id");
  // A missing or mistyped argument is answered as a failure before anything is switched.
  if (!id) return call.answer.fail(id.error());
  auto switched = set_environment(app, *id);
  if (!switched) return call.answer.fail(switched.error());
  call.answer.ok_null();
}

void set_environment_access_command(shell::App& app, const shell::Call& call) {
  shell::Args args(call);
  auto allowed = args.get<bool>("allowed");
  if (!allowed) return call.answer.fail(allowed.error());
  set_environment_access(app, *allowed);
  call.answer.ok_null();
}

// The scan runs on a blocking thread; a scan that the runtime cancelled lists nothing.
shell::Task claude_sessions_command(shell::App&, shell::Call call) {
  auto scanned = co_await shell::Runtime::global().blocking(sessions::scan_sessions);
  std::vector<sessions::SessionRecord> records;
  if (scanned) records = std::move(*scanned);
  call.answer.ok_text(sessions::records_json(records));
}

// --- the table -----------------------------------------------------------------------------------

// Every page command of the system. A new command is one more line here.
constexpr Command kCommands[] = {
    {"notify", notify_command},
    {"set_badge", set_badge_command},
    {"set_theme", set_theme_command},
    {"open_in_browser", open_in_browser_command},
    {"title_bar_double_click", title_bar_double_click_command},
    {"environment", environment_command},
    {"set_environment", set_environment_command},
    {"set_environment_access", set_environment_access_command},
    {"claude_sessions", claude_sessions_command},
    {"move_session", pack::move_session_command},
    {"claude_status", claude::claude_status_command},
    {"claude_connect", claude::claude_connect_command},
    {"update_ready", update::update_ready_command},
    {"restart_to_update", update::restart_to_update_command},
    {"island_screen", island_screen_command},
    {"island_layout", island_layout_command},
    {"island_enabled", island_enabled_command},
    {"set_island_enabled", set_island_enabled_command},
    {"island_open_thread", island_open_thread_command},
    {"island_open_brivet", island_open_brivet_command},
};

constexpr std::size_t kCount = std::size(kCommands);

constexpr std::size_t longest_name() {
  std::size_t longest = 0;
  for (const Command& command : kCommands) longest = std::max(longest, command.name.size());
  return longest;
}

// Runs at compile time, so comparing each pair costs nothing at run time. An empty name fails the
// check too. Of two equal names the look-up would only ever reach the earlier line.
constexpr bool names_are_unique() {
  for (std::size_t i = 0; i < kCount; ++i) {
    if (kCommands[i].name.empty()) return false;
    for (std::size_t j = i + 1; j < kCount; ++j) {
      if (kCommands[i].name == kCommands[j].name) return false;
    }
  }
  return true;
}

static_assert(names_are_unique(), "every command needs a name of its own");

constexpr std::size_t kLongest = longest_name();

// The table's lines grouped by the length of their names: the lines of length n are
// order[start[n]] up to order[start[n + 1]].
struct ByLength {
  std::array<std::uint8_t, kCount> order{};
  // Two more than the longest length: indexes run from 0 to kLongest, plus one closing entry so
  // that start[n + 1] exists for the longest names as well.
  std::array<std::size_t, kLongest + 2> start{};
};

constexpr ByLength group_by_length() {
  static_assert(kCount <= 255, "the grouping holds table positions in one byte");
  ByLength groups;
  // Counts each name one slot above its length, so that the running sum below turns start[n] into
  // the number of names shorter than n.
  for (const Command& command : kCommands) ++groups.start[command.name.size() + 1];
  for (std::size_t length = 1; length < groups.start.size(); ++length) {
    groups.start[length] += groups.start[length - 1];
  }
  // A moving copy of the starts gives each length its next free slot, while `start` itself stays
  // intact for look-ups. Four names are shorter than 12 characters, so move_session (position 9)
  // goes to order[4] and update_ready (position 12) to order[5].
  std::array<std::size_t, kLongest + 2> next = groups.start;
  for (std::size_t i = 0; i < kCount; ++i) {
    groups.order[next[kCommands[i].name.size()]++] = static_cast<std::uint8_t>(i);
  }
  return groups;
}

constexpr ByLength kByLength = group_by_length();

}  // namespace

// Matches by length first, then byte for byte among the names of that length.
const Command* find_command(std::string_view name) {
  // Keeps both indexes below inside `start`; a longer name would read past its end. An empty name
  // passes, but finds an empty range and ends in nullptr.
  if (name.size() > kLongest) return nullptr;
  for (std::size_t i = kByLength.start[name.size()]; i < kByLength.start[name.size() + 1]; ++i) {
    const Command& command = kCommands[kByLength.order[i]];
    if (command.name == name) return &command;
  }
  return nullptr;
}

bool dispatch_command(shell::App& app, shell::Call call) {
  const Command* command = find_command(call.command);
  // False tells the caller that no handler ran and that the call has not been answered here.
  if (!command) return false;
  if (command->kind == CommandKind::Quick) {
    command->quick(app, call);
  } else {
    // The task may still be running after this function has returned, so it takes the call over
    // instead of referring to it.
    shell::Runtime::global().spawn(command->task(app, std::move(call)));
  }
  return true;
}

}  // namespace brivet
