#include "lib/commands.h"

#include <array>
#include <cstddef>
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

// --- quick commands (main thread) --------------------------------------------------------------

void environment(shell::App& app, const shell::Call& call) {
  call.answer.ok(environment_command(app));
}

void set_environment(shell::App& app, const shell::Call& call) {
  shell::Args args(call);
  auto id = args.get<std::string>("id");
  if (!id) return call.answer.fail(id.error());
  auto switched = set_environment_command(app, *id);
  if (!switched) return call.answer.fail(switched.error());
  call.answer.ok_null();
}

void set_environment_access(shell::App& app, const shell::Call& call) {
  shell::Args args(call);
  auto allowed = args.get<bool>("allowed");
  if (!allowed) return call.answer.fail(allowed.error());
  set_environment_access_command(app, *allowed);
  call.answer.ok_null();
}

// --- task commands (runtime workers) -----------------------------------------------------------

// The scan runs on a blocking thread; a scan that the runtime cancelled lists nothing.
shell::Task claude_sessions(shell::App&, shell::Call call) {
  auto scanned = co_await shell::Runtime::global().blocking(sessions::scan_sessions);
  std::vector<sessions::SessionRecord> records;
  if (scanned) records = std::move(*scanned);
  call.answer.ok_text(sessions::records_json(records));
}

// --- the table -----------------------------------------------------------------------------------

using Kind = CommandKind;

// Every command of the system.
enum Index : std::size_t {
  kNotify,
  kSetBadge,
  kSetTheme,
  kOpenInBrowser,
  kTitleBarDoubleClick,
  kEnvironment,
  kSetEnvironment,
  kSetEnvironmentAccess,
  kClaudeSessions,
  kMoveSession,
  kClaudeStatus,
  kClaudeConnect,
  kUpdateReady,
  kRestartToUpdate,
  kIslandScreen,
  kIslandLayout,
  kIslandEnabled,
  kSetIslandEnabled,
  kIslandOpenThread,
  kIslandOpenBrivet,
  kCommandCount,
};

constexpr std::array<CommandEntry, kCommandCount> kCommands = {{
    {"notify", Kind::Quick, notify_command},
    {"set_badge", Kind::Quick, set_badge_command},
    {"set_theme", Kind::Quick, set_theme_command},
    {"open_in_browser", Kind::Quick, open_in_browser_command},
    {"title_bar_double_click", Kind::Quick, title_bar_double_click_command},
    {"environment", Kind::Quick, environment},
    {"set_environment", Kind::Quick, set_environment},
    {"set_environment_access", Kind::Quick, set_environment_access},
    {"claude_sessions", Kind::Task, nullptr, claude_sessions},
    {"move_session", Kind::Task, nullptr, pack::move_session},
    {"claude_status", Kind::Task, nullptr, claude::read_claude_status},
    {"claude_connect", Kind::Task, nullptr, claude::connect_claude_code},
    {"update_ready", Kind::Quick, update_ready_command},
    {"restart_to_update", Kind::Quick, restart_to_update_command},
    {"island_screen", Kind::Quick, island_screen_command},
    {"island_layout", Kind::Quick, island_layout_command},
    {"island_enabled", Kind::Quick, island_enabled_command},
    {"set_island_enabled", Kind::Quick, set_island_enabled_command},
    {"island_open_thread", Kind::Quick, island_open_thread_command},
    {"island_open_brivet", Kind::Quick, island_open_brivet_command},
}};

// Matches by length first, then byte for byte among the names of that length.
const CommandEntry* match(std::string_view name) {
  auto is = [&](Index index) { return name == kCommands[index].name; };
  auto pick = [&](std::initializer_list<Index> candidates) -> const CommandEntry* {
    for (Index index : candidates) {
      if (is(index)) return &kCommands[index];
    }
    return nullptr;
  };
  switch (name.size()) {
    case 6: return pick({kNotify});
    case 9: return pick({kSetBadge, kSetTheme});
    case 11: return pick({kEnvironment});
    case 12: return pick({kMoveSession, kUpdateReady});
    case 13: return pick({kClaudeStatus, kIslandScreen, kIslandLayout});
    case 14: return pick({kClaudeConnect, kIslandEnabled});
    case 15: return pick({kOpenInBrowser, kSetEnvironment, kClaudeSessions});
    case 17: return pick({kRestartToUpdate});
    case 18: return pick({kSetIslandEnabled, kIslandOpenThread, kIslandOpenBrivet});
    case 22: return pick({kTitleBarDoubleClick, kSetEnvironmentAccess});
    default: return nullptr;
  }
}

}  // namespace

const CommandEntry* find_command(std::string_view name) { return match(name); }

bool dispatch_command(shell::App& app, shell::Call call) {
  const CommandEntry* entry = match(call.command);
  if (!entry || !entry->built()) return false;
  if (entry->quick) {
    entry->quick(app, call);
  } else {
    shell::Runtime::global().spawn(entry->task(app, std::move(call)));
  }
  return true;
}

}  // namespace brivet
