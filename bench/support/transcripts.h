// Shared pieces of the benchmarks: a deterministic random source, a scratch folder in TMPDIR,
// timing figures, and transcripts shaped like Claude Code's own, built from records cloned out
// of the real CLI transcripts in tests/data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// A small deterministic generator, so that every run writes the same files.
struct Random {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// A random version-4 style id, as Claude Code names its sessions.
std::string uuid(Random& random);

// A new folder in $TMPDIR (else /tmp), named after `name`.
std::filesystem::path scratch_folder(const std::string& name);

// The records of the real transcripts, sorted by kind, with their session ids and working
// folders replaced by placeholders.
class RecordPool {
 public:
  // Reads every .jsonl file under tests/data/claude-transcripts.
  static const RecordPool& real();

  // Writes a transcript of at least `size` bytes for session `id` run in `cwd`: summaries for
  // some, a file-history snapshot, then turns of a prompt, assistant messages, progress records
  // and tool results until the size is reached; a third of them end with an ai-title record.
  // Unless `always_prompts`, one in thirty has no real prompt (as after a /clear).
  void write(const std::filesystem::path& path, const std::string& id, const std::string& cwd,
             std::size_t size, Random& random, bool always_prompts = false) const;

  std::size_t records() const;

 private:
  RecordPool() = default;
  std::vector<std::string> prompts_, other_user_, tool_results_, assistants_, progress_, systems_,
      snapshots_, summaries_, queue_;
};

// Minimum, median and maximum of a set of timings.
struct Figures {
  double min = 0, median = 0, max = 0;
};
Figures figures(std::vector<double> values);

// One line: "<label> min / median / max <unit>", and the median's ratio to `baseline` when given.
void print_figures(const char* label, const Figures& figures, const char* unit,
                   const Figures* baseline = nullptr, const char* target = nullptr);

// Resident memory of this process now, and its peak since the last reset_peak_rss(), in bytes.
double current_rss();
double peak_rss();
void reset_peak_rss();

// A session ready to move: a clone (`work`) of a bare origin with two commits ahead of its
// pushed base, staged, unstaged and binary changes, an untracked file of `untracked_mib` MiB of
// random bytes, and a transcript cloned from the real records of `transcript_mib` MiB, all in a
// new scratch folder. Sets HOME and TMPDIR to folders inside it.
struct MoveFixture {
  std::filesystem::path root, work, transcript;
  std::string session_id;
};
MoveFixture make_move_fixture(const std::string& name, std::size_t transcript_mib, std::size_t untracked_mib);
void remove_fixture(const MoveFixture& fixture);

// The arguments of a benchmark of a move's parts: `[transcript MiB] [untracked MiB] [--rounds N]`,
// with five rounds at least. None, after a usage line on standard error, for anything else.
struct MoveArguments {
  std::size_t transcript_mib = 128, untracked_mib = 32;
  int rounds = 5;
};
std::optional<MoveArguments> move_arguments(int argc, char** argv, int default_rounds);

// Runs `script` with /bin/sh -c; answers its exit code (-1 when it did not exit).
int run_shell_script(const std::string& script);

}  // namespace bench
