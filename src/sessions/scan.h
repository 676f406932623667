// The session scan behind the page's session list: the 300 newest transcripts summarised through
// a process-wide parse cache on up to 8 threads, git facts of each distinct folder on up to 8
// threads, and the desktop app's titles and parents. Blocking; run it on a blocking thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sessions/git_facts.h"
#include "sessions/record.h"
#include "sessions/transcripts.h"

namespace sessions {

// A cached head-and-tail parse: the modification time the listing gave and the result, absent
// results included.
struct ParseCacheEntry {
  FileTime modified;
  std::optional<TranscriptSummary> summary;
};

// The process-wide cache of transcript summaries, keyed by path. Entries are never removed. The
// lock is held only to look up/copy or store an entry. A worker that throws while holding the lock
// poisons it; from then on the cache is bypassed rather than trusted.
class ParseCache {
 public:
  static ParseCache& instance();

  // The cached result for `path` when its time equals `modified`; none on a miss or when poisoned.
  std::optional<std::optional<TranscriptSummary>> lookup(const std::filesystem::path& path, FileTime modified);
  // Stores (replaces) the entry for `path`, which the scan has just parsed itself, unless
  // poisoned; the parse is counted either way.
  void store(const std::filesystem::path& path, FileTime modified, const std::optional<TranscriptSummary>& summary);

  // Test hooks: how many transcripts the scan has parsed itself (cache misses), and poisoning.
  std::size_t parses() const;
  void set_poisoned_for_test(bool poisoned);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, ParseCacheEntry> entries_;  // keyed by the path's text
  bool poisoned_ = false;
  std::size_t parses_ = 0;
};

// Consecutive chunk sizes for n items: max(1, ceil(n / 8)) each, the last taking the rest.
std::vector<std::size_t> chunk_sizes(std::size_t n);

// One optional summary per file, in order, through the parse cache.
std::vector<std::optional<TranscriptSummary>> parse_worker(const std::vector<TranscriptFile>& chunk);

// git_facts of each folder, in order.
std::vector<GitFacts> facts_worker(const std::vector<std::string>& chunk);

// The record of one listed transcript, with the facts of its cwd and the desktop info of its id.
SessionRecord join_session(const TranscriptFile& file, TranscriptSummary summary,
                           const std::map<std::string, GitFacts>& facts,
                           const std::map<std::string, DesktopSessionInfo>& desktop);

// Every session on this machine, newest first. Never fails; unreadable things are left out.
std::vector<SessionRecord> scan_sessions();

}  // namespace sessions
