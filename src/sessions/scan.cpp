/*
 * Builds the session list in phases: list the transcripts, summarise them in parallel, collect git
 * facts for their folders in parallel, read the desktop records, then join everything. Each phase
 * needs the finished result of an earlier one, as the folders are known only from the summaries.
 * Results stay in item order throughout, which lets the join match files and summaries by index.
 * The workers share the parse cache under its mutex and otherwise write to separate slots.
 */
#include "sessions/scan.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "base/fatal.h"

namespace sessions {

namespace {

constexpr std::size_t kMaxTranscripts = 300;
constexpr std::size_t kMaxWorkers = 8;

// Runs `work` on each consecutive chunk of `items`, one thread per chunk, all at once, and
// returns the results in item order.
template <class Item, class Out, class Work>
std::vector<Out> fan_out(const std::vector<Item>& items, Work work) {
  std::vector<std::size_t> sizes = chunk_sizes(items.size());
  std::vector<std::vector<Item>> chunks;
  std::size_t start = 0;
  for (std::size_t size : sizes) {
    chunks.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(start),
                        items.begin() + static_cast<std::ptrdiff_t>(start + size));
    start += size;
  }
  // One slot per chunk, made before any thread starts: each thread writes its own slot, so no lock
  // is needed and nothing is reallocated under a running thread.
  std::vector<std::vector<Out>> results(chunks.size());
  std::vector<std::thread> threads;
  threads.reserve(chunks.size());
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    try {
      // `k` is captured by value because the loop changes it while threads run. The rest is
      // captured by reference and outlives the threads, which are joined below.
      threads.emplace_back([&, k] { results[k] = work(chunks[k]); });
    } catch (const std::system_error&) {
      base::fatal("failed to spawn thread");
    }
  }
  for (auto& thread : threads) thread.join();
  std::vector<Out> all;
  all.reserve(items.size());
  // Joined in chunk order, not in the order in which the threads finished.
  for (auto& chunk : results) std::move(chunk.begin(), chunk.end(), std::back_inserter(all));
  return all;
}

// Holds the cache's mutex; an exception that leaves the holder's scope poisons the cache.
class PoisoningLock {
 public:
  PoisoningLock(std::mutex& mutex, bool& poisoned)
      : lock_(mutex), poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}
  // The count is compared with the one at construction, so a lock taken while another exception is
  // already unwinding does not poison the cache by itself. This body runs before `lock_` is
  // destroyed, so the flag is written under the mutex.
  ~PoisoningLock() {
    if (std::uncaught_exceptions() > exceptions_) poisoned_ = true;
  }

 private:
  std::lock_guard<std::mutex> lock_;
  bool& poisoned_;
  int exceptions_;
};

}  // namespace

ParseCache& ParseCache::instance() {
  static ParseCache cache;
  return cache;
}

// Two levels of absence: an outer none tells the caller to parse the file, while an inner none is
// a remembered result, namely that the file yields no summary.
std::optional<std::optional<TranscriptSummary>> ParseCache::lookup(const std::filesystem::path& path,
                                                                  FileTime modified) {
  PoisoningLock lock(mutex_, poisoned_);
  if (poisoned_) return std::nullopt;
  auto it = entries_.find(path.native());
  // Times are compared for equality, so a file whose time moved backwards is parsed again too.
  if (it == entries_.end() || !(it->second.modified == modified)) return std::nullopt;
  return it->second.summary;
}

void ParseCache::store(const std::filesystem::path& path, FileTime modified,
                       const std::optional<TranscriptSummary>& summary) {
  PoisoningLock lock(mutex_, poisoned_);
  ++parses_;
  if (poisoned_) return;
  entries_[path.native()] = ParseCacheEntry{modified, summary};
}

std::size_t ParseCache::parses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parses_;
}

void ParseCache::set_poisoned_for_test(bool poisoned) {
  std::lock_guard<std::mutex> lock(mutex_);
  poisoned_ = poisoned;
}

std::vector<std::size_t> chunk_sizes(std::size_t n) {
  std::vector<std::size_t> sizes;
  if (n == 0) return sizes;
  // Rounding up keeps the number of chunks within kMaxWorkers: 300 items give a chunk of 307 / 8 =
  // 38, so seven of 38 and one of 34; 9 items give 2, 2, 2, 2, 1.
  std::size_t chunk = std::max<std::size_t>(1, (n + kMaxWorkers - 1) / kMaxWorkers);
  for (std::size_t start = 0; start < n; start += chunk) sizes.push_back(std::min(chunk, n - start));
  return sizes;
}

std::vector<std::optional<TranscriptSummary>> parse_worker(const std::vector<TranscriptFile>& chunk) {
  ParseCache& cache = ParseCache::instance();
  std::vector<std::optional<TranscriptSummary>> results;
  results.reserve(chunk.size());
  for (const auto& file : chunk) {
    // The mutex is free while a file is parsed, so workers do not wait for each other's parses.
    // Two scans at once may both parse a file, and the later store stays.
    if (auto cached = cache.lookup(file.path, file.modified)) {
      results.push_back(std::move(*cached));
      continue;
    }
    auto summary = parse_transcript(file.path, false);
    cache.store(file.path, file.modified, summary);
    // Absent summaries are kept as well: scan_sessions relies on exactly one result per file.
    results.push_back(std::move(summary));
  }
  return results;
}

std::vector<GitFacts> facts_worker(const std::vector<std::string>& chunk) {
  std::vector<GitFacts> facts;
  facts.reserve(chunk.size());
  for (const auto& folder : chunk) facts.push_back(git_facts(folder));
  return facts;
}

SessionRecord join_session(const TranscriptFile& file, TranscriptSummary summary,
                           const std::map<std::string, GitFacts>& facts,
                           const std::map<std::string, DesktopSessionInfo>& desktop) {
  static const GitFacts none;
  // Both lookups read the summary, so they must come before it is moved into the record.
  auto found_facts = facts.find(summary.cwd);
  auto found_desktop = desktop.find(summary.id);
  std::optional<DesktopSessionInfo> info;
  if (found_desktop != desktop.end()) info = found_desktop->second;
  // A folder without facts gets the empty `none`, which leaves root, remote, branch, app id and
  // blocked absent.
  return session_record(std::move(summary), file.modified, found_facts != facts.end() ? found_facts->second : none,
                        info);
}

std::vector<SessionRecord> scan_sessions() {
  std::vector<TranscriptFile> files = list_transcripts();
  // The listing is sorted newest first, so the cut drops the oldest.
  if (files.size() > kMaxTranscripts) files.resize(kMaxTranscripts);

  std::vector<std::optional<TranscriptSummary>> summaries;
  if (!files.empty()) {
    summaries = fan_out<TranscriptFile, std::optional<TranscriptSummary>>(files, parse_worker);
  }

  std::vector<std::string> folders;
  for (const auto& summary : summaries) {
    if (summary) folders.push_back(summary->cwd);
  }
  // std::unique removes only neighbouring duplicates, hence the sort. Sessions that share a folder
  // then cost one set of git commands: 300 sessions in 12 folders make 12 calls of git_facts.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());

  std::map<std::string, GitFacts> facts;
  if (!folders.empty()) {
    auto found = fan_out<std::string, GitFacts>(folders, facts_worker);
    // fan_out keeps item order, so `found[k]` belongs to `folders[k]`.
    for (std::size_t k = 0; k < folders.size(); ++k) facts.emplace(folders[k], std::move(found[k]));
  }

  std::map<std::string, DesktopSessionInfo> desktop = desktop_sessions();

  std::vector<SessionRecord> records;
  for (std::size_t k = 0; k < files.size(); ++k) {
    // Going through the files in listing order keeps the records newest first; a file without a
    // summary is left out.
    if (summaries[k]) records.push_back(join_session(files[k], std::move(*summaries[k]), facts, desktop));
  }
  return records;
}

}  // namespace sessions
