#include "pack/pack.h"

#include <limits>
#include <utility>

#include "base/file.h"
#include "base/text.h"
#include "base/json.h"
#include "pack/move_folder.h"
#include "sessions/git_facts.h"
#include "sessions/record.h"
#include "sessions/runner.h"
#include "sessions/transcripts.h"

namespace pack {

namespace {

using sessions::run_shell;
using sessions::run_shell_bytes;
using sessions::shell_quote;

constexpr const char* kNotHere = "That session is not on this Mac any more.";
constexpr const char* kNoRepo = "This session is not in a git repository.";
constexpr const char* kNoOrigin = "This repository has no origin on GitHub.";
constexpr const char* kNoMergeBase =
    "This branch shares no pushed commit with its origin: push it once, then move it.";
constexpr const char* kBaseNotPushed =
    "The commit this branch grew from is not on GitHub: push it once, then move it.";
constexpr const char* kNoSave = "The app's .brivet/app.json names no save to move from.";

// What differs between the two kinds of move.
struct RepoState {
  std::optional<base::ByteBuffer> bundle;
  std::string diff;
  std::string base_sha;
  nlohmann::json source;
};

// Values that come from the repository or from git are quoted as one shell word, and put after
// "--end-of-options" where git takes revisions, so that none of them can act as an option.
base::Result<RepoState> repo_state(const sessions::SessionRecord& record,
                                   const std::filesystem::path& root, const MoveFolder& folder) {
  if (!record.remote) return base::err(kNoOrigin);

  auto upstream_out = run_shell("git rev-parse --verify -q '@{u}'", root);
  std::string upstream = upstream_out ? *upstream_out : std::string("origin/HEAD");

  auto merge_base = run_shell("git merge-base --end-of-options HEAD " + shell_quote(upstream), root);
  if (!merge_base) return base::err(kNoMergeBase);
  std::string base_commit = *merge_base;

  auto contains = run_shell("git branch -r --contains=" + shell_quote(base_commit), root);
  std::string holders = contains ? *contains : std::string();
  if (base::trim_white_space(holders).empty()) return base::err(kBaseNotPushed);

  auto count = run_shell(
      "git rev-list --count --end-of-options " + shell_quote(base_commit) + "..HEAD", root);
  if (!count) return std::move(count).take_error();

  RepoState state;
  if (parse_count(*count) > 0) {
    std::string bundle_path = folder.file_text("move.bundle");
    auto made = run_shell("git bundle create -q " + shell_quote(bundle_path) +
                              " --end-of-options " + shell_quote(base_commit) + "..HEAD",
                          root);
    if (!made) return std::move(made).take_error();
    state.bundle.emplace();
    if (auto read = base::read_file_into(bundle_path, *state.bundle); !read) return std::move(read).take_error();
  }

  auto diff = run_shell_bytes("git diff --binary HEAD", root);
  if (!diff) return std::move(diff).take_error();
  state.diff = std::move(*diff);
  state.base_sha = std::move(base_commit);
  state.source = {{"kind", "repo"}, {"remote", *record.remote}};
  return state;
}

base::Result<RepoState> app_state(const sessions::SessionRecord& record,
                                  const std::filesystem::path& root) {
  auto save = app_save(root);
  if (!save) return std::move(save).take_error();

  RepoState state;
  state.base_sha = std::move(*save);
  // The save comes from a file in the repository: after "--end-of-options" it can only ever be
  // read as a revision, never as an option such as "--output=<file>".
  auto diff = run_shell_bytes("git diff --binary --end-of-options " + shell_quote(state.base_sha),
                              root);
  if (!diff) return std::move(diff).take_error();
  state.diff = std::move(*diff);
  state.source = {{"appId", *record.app_id}, {"kind", "app"}};
  return state;
}

base::Result<std::optional<base::ByteBuffer>> untracked_tar(const std::filesystem::path& root,
                                                       const MoveFolder& folder) {
  auto listing = run_shell("git ls-files --others --exclude-standard", root);
  if (!listing) return std::move(listing).take_error();
  if (base::trim_white_space(*listing).empty()) return std::optional<base::ByteBuffer>();

  // With --null, tar takes every name verbatim, so a file named like an option is archived,
  // not obeyed.
  std::string tar_path = folder.file_text("untracked.tar");
  auto made = run_shell("git ls-files --others --exclude-standard -z | tar -cf " +
                            shell_quote(tar_path) + " --null -T -",
                        root);
  if (!made) return std::move(made).take_error();
  std::optional<base::ByteBuffer> bytes(std::in_place);
  if (auto read = base::read_file_into(tar_path, *bytes); !read) return std::move(read).take_error();
  return bytes;
}

nlohmann::json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

base::Result<std::string> app_save(const std::filesystem::path& root) {
  auto document = base::read_json_file(root / ".brivet" / "app.json");
  if (!document) return std::move(document).take_error();
  const std::string* save = base::string_member(*document, "baseSha");
  if (!save) return base::err(kNoSave);
  return *save;  // as written: not trimmed, may be empty
}

std::uint32_t parse_count(std::string_view text) {
  std::string_view digits = base::trim_white_space(text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

base::Result<PackedSession> pack_session(const std::string& session_id) {
  // 1. The session's transcript: the newest file with this id.
  if (!sessions::is_session_id(session_id)) return base::err(kNotHere);
  std::optional<sessions::TranscriptFile> file;
  for (auto& entry : sessions::list_transcripts()) {
    if (entry.path.stem().string() == session_id) {
      file = std::move(entry);
      break;
    }
  }
  if (!file) return base::err(kNotHere);
  // The transcript's buffer is kept for its second read, which then needs no fresh memory.
  base::ByteBuffer transcript;
  auto summary = sessions::parse_transcript_full(file->path, transcript);
  if (!summary) return base::err(kNotHere);

  // 2. The record, built as the session list builds it.
  sessions::GitFacts facts = sessions::git_facts(summary->cwd);
  auto desktop_map = sessions::desktop_sessions();
  std::optional<sessions::DesktopSessionInfo> desktop;
  if (auto found = desktop_map.find(summary->id); found != desktop_map.end()) {
    desktop = found->second;
  }
  sessions::SessionRecord record =
      sessions::session_record(std::move(*summary), file->modified, facts, desktop);

  // 3. Only a session inside a git working tree can move.
  if (!record.root) return base::err(kNoRepo);
  const std::filesystem::path root = *record.root;

  // 4. The move folder, removed on every way out from here on.
  auto folder = MoveFolder::create();
  if (!folder) return std::move(folder).take_error();

  // 5.-7. The repository's state, by kind.
  auto state = record.app_id ? app_state(record, root) : repo_state(record, root, *folder);
  if (!state) return std::move(state).take_error();

  // 8. Untracked files.
  auto untracked = untracked_tar(root, *folder);
  if (!untracked) return std::move(untracked).take_error();

  // 9. The metadata; nlohmann::json keeps object keys in byte order.
  PackedSession packed;
  packed.meta = {
      {"agent", "claude-code"},
      {"baseSha", state->base_sha},
      {"branch", optional_text(record.branch)},
      {"cwd", record.cwd},
      {"root", *record.root},
      {"sessionId", record.id},
      {"source", std::move(state->source)},
      {"text", record.last_prompt},
      {"title", record.title},
  };
  packed.bundle = std::move(state->bundle);
  // 10. No diff part for an empty diff.
  if (!state->diff.empty()) packed.diff = std::move(state->diff);
  packed.untracked = std::move(*untracked);

  // 11. The transcript as it is now, byte for byte (lines appended since step 1 included).
  if (auto read = base::read_file_into(file->path, transcript); !read) return std::move(read).take_error();
  packed.session = std::move(transcript);
  return packed;
}

}  // namespace pack
