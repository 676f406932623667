/*
 * Builds the benchmarks' input data and measures their time and memory. Sample transcripts are
 * read once into a shared pool per kind of record, with folders and session ids cut down to marks;
 * new transcripts are then drawn from the pools and the marks filled in. The fixture for a move
 * combines a scratch folder, a git history made by a shell script, a file of random bytes and one
 * such transcript, and it changes the process's environment. Content depends on the order of draws
 * from the Random passed along, so an added or moved draw changes all that follows. Setup steps
 * that fail their checks end the program.
 */
#include "support/transcripts.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/process.h"

namespace bench {

namespace fs = std::filesystem;

namespace {

// Placeholders for what each cloned record gets of its own.
constexpr char kCwdMark = '\x01';
// JSON allows no raw control bytes, so a line that parsed holds neither mark and expand() cannot
// mistake record text for one.
constexpr char kIdMark = '\x02';

void replace_all(std::string& text, const std::string& from, char mark) {
  // The search resumes one past `at` because the match has shrunk to a single byte there.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
    text.replace(at, from.size(), 1, mark);
  }
}

// Both values go in as they are, inside JSON strings, so they must hold nothing that JSON would
// escape, such as a quote or a backslash.
std::string expand(const std::string& record, const std::string& id, const std::string& cwd) {
  std::string out;
  out.reserve(record.size() + 64);
  for (char c : record) {
    if (c == kCwdMark) {
      out += cwd;
    } else if (c == kIdMark) {
      out += id;
    } else {
      out += c;
    }
  }
  return out;
}

// True for a user record whose text, past leading blanks, starts with something other than '<'.
// Text items of an array are joined first, and a single tool_result item rules the record out. "
// <x>" has its first character at 2, a '<', and is no prompt; blank text is none either.
bool is_prompt(const nlohmann::json& record) {
  if (record.value("isMeta", false) == true) return false;
  const auto message = record.find("message");
  if (message == record.end() || !message->is_object()) return false;
  const auto content = message->find("content");
  if (content == message->end()) return false;
  std::string text;
  if (content->is_string()) {
    text = content->get<std::string>();
  } else if (content->is_array()) {
    for (const auto& item : *content) {
      if (!item.is_object()) continue;
      if (item.value("type", "") == "tool_result") return false;
      if (item.value("type", "") == "text" && item.contains("text") && item["text"].is_string()) {
        text += item["text"].get<std::string>();
      }
    }
  } else {
    return false;
  }
  auto first = text.find_first_not_of(" \t\r\n");
  return first != std::string::npos && text[first] != '<';
}

// The pool must not be empty, since below() takes a remainder by its size; real() makes sure of
// that for each kind.
const std::string& pick(const std::vector<std::string>& pool, Random& random) {
  return pool[random.below(pool.size())];
}

}  // namespace

std::string uuid(Random& random) {
  char text[40];
  // The fixed 4 and 8 are the version and variant digits: a third draw of 0x2a prints as "402a".
  // The text is 36 characters and a NUL, which fits the buffer.
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-8%03x-%012llx", static_cast<unsigned>(random.next()),
                static_cast<unsigned>(random.below(0x10000)), static_cast<unsigned>(random.below(0x1000)),
                static_cast<unsigned>(random.below(0x1000)),
                static_cast<unsigned long long>(random.next() & 0xFFFFFFFFFFFFULL));
  return text;
}

fs::path scratch_folder(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
  std::string pattern = (base / ("brivet-bench-" + name + "-XXXXXX")).string();
  // mkdtemp() writes the chosen name over the six X's, so `pattern` is the folder's real path
  // afterwards.
  if (!::mkdtemp(pattern.data())) {
    std::perror(pattern.c_str());
    std::exit(1);
  }
  return pattern;
}

const RecordPool& RecordPool::real() {
  // The initializer runs on the first call only; later calls get the same pool without touching
  // the files.
  static const RecordPool pool = [] {
    RecordPool p;
    const fs::path data = fs::path(BRIVET_BENCH_DATA) / "claude-transcripts";
    // Longest first, so that a folder inside another is replaced whole.
    std::vector<std::string> cwds, ids;
    std::vector<std::pair<std::string, nlohmann::json>> records;
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".jsonl") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      for (std::string line; std::getline(in, line);) {
        // With exceptions off, a line that does not parse gives a discarded value, which is no
        // object, and is skipped below.
        auto record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_object()) continue;
        if (record.value("isSidechain", false) == true) continue;  // those live in agent files
        if (record.contains("cwd") && record["cwd"].is_string()) cwds.push_back(record["cwd"]);
        if (record.contains("sessionId") && record["sessionId"].is_string()) ids.push_back(record["sessionId"]);
        // The record is moved from here, so its folder and id have to be copied out before this.
        records.emplace_back(line, std::move(record));
      }
    }
    for (auto* list : {&cwds, &ids}) {
      std::sort(list->begin(), list->end());
      // unique() drops only neighbouring duplicates, hence the sort before it. The stable sort by
      // length then keeps equal lengths in alphabetical order.
      list->erase(std::unique(list->begin(), list->end()), list->end());
      std::stable_sort(list->begin(), list->end(),
                       [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    }
    // A second pass, because a record may mention the folder or id of a session read later. With
    // folders "/a" and "/a/b", "/a/b/x" becomes the mark and "/x"; the shorter one first would
    // leave "/b" behind.
    for (auto& [line, record] : records) {
      // getline() took the newline off; with it back, each pooled record is a complete line.
      std::string text = line + "\n";
      for (const auto& cwd : cwds) replace_all(text, cwd, kCwdMark);
      for (const auto& id : ids) replace_all(text, id, kIdMark);
      // Records of a type not named below are dropped, though their folders and ids were still
      // collected for replacement.
      std::string type = record.value("type", "");
      if (type == "user") {
        std::string dump = line;
        // Looks in the raw line, at any depth. Message text that quotes the word does not match,
        // as its closing quote is escaped with a backslash.
        bool tool = dump.find("\"tool_result\"") != std::string::npos;
        (tool ? p.tool_results_ : is_prompt(record) ? p.prompts_ : p.other_user_).push_back(std::move(text));
      } else if (type == "assistant") {
        p.assistants_.push_back(std::move(text));
      } else if (type == "progress") {
        p.progress_.push_back(std::move(text));
      } else if (type == "system") {
        p.systems_.push_back(std::move(text));
      } else if (type == "file-history-snapshot") {
        p.snapshots_.push_back(std::move(text));
      } else if (type == "summary") {
        p.summaries_.push_back(std::move(text));
      } else if (type == "queue-operation") {
        p.queue_.push_back(std::move(text));
      }
    }
    for (auto* pool : {&p.prompts_, &p.other_user_, &p.tool_results_, &p.assistants_, &p.progress_, &p.systems_,
                       &p.snapshots_, &p.summaries_, &p.queue_}) {
      // write() draws from each of these pools, so an empty one has to stop the program here.
      if (pool->empty()) {
        std::fprintf(stderr, "the real transcripts in %s lack a kind of record\n", data.c_str());
        std::exit(1);
      }
    }
    return p;
  }();
  return pool;
}

std::size_t RecordPool::records() const {
  return prompts_.size() + other_user_.size() + tool_results_.size() + assistants_.size() + progress_.size() +
         systems_.size() + snapshots_.size() + summaries_.size() + queue_.size();
}

// The size counts bytes after the marks are filled in, and the file runs past it by the records
// that finish the last step. The draw for prompts is made even with `always_prompts`, so the flag
// changes nothing in a session that would have had prompts anyway.
void RecordPool::write(const fs::path& path, const std::string& id, const std::string& cwd, std::size_t size,
                       Random& random, bool always_prompts) const {
  fs::create_directories(path.parent_path());
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::size_t written = 0;
  auto put = [&](const std::string& record) {
    std::string text = expand(record, id, cwd);
    std::fwrite(text.data(), 1, text.size(), out);
    written += text.size();
  };
  if (random.below(4) == 0) {
    for (std::size_t k = 0, n = 1 + random.below(3); k < n; ++k) put(pick(summaries_, random));
  }
  put(pick(snapshots_, random));
  // One session in thirty never got a real prompt (a /clear, a resume with no action).
  const bool prompts = random.below(30) != 0 || always_prompts;
  while (written < size) {
    // A session without prompts opens each turn with one of these; otherwise about one turn in
    // five has one before its prompt.
    if (!prompts || random.below(5) == 0) put(pick(other_user_, random));
    if (prompts) put(pick(prompts_, random));
    // The size is checked between steps, not within one, so the last assistant message still gets
    // its tool result.
    for (std::size_t step = 0, steps = 1 + random.below(12); step < steps && written < size; ++step) {
      put(pick(assistants_, random));
      for (std::size_t k = 0, n = random.below(4); k < n; ++k) put(pick(progress_, random));
      put(pick(tool_results_, random));
      if (random.below(8) == 0) put(pick(snapshots_, random));
    }
    if (random.below(6) == 0) put(pick(systems_, random));
    if (random.below(10) == 0) put(pick(queue_, random));
  }
  if (random.below(3) == 0) {
    // Made here with the real id, so it holds no marks and skips put(); its bytes come on top of
    // the requested size.
    nlohmann::json title = {{"type", "ai-title"}, {"aiTitle", "Generated title " + id.substr(0, 8)}, {"sessionId", id}};
    std::string text = title.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), out);
  }
  std::fclose(out);
}

// Sorts its own copy. For an even count the median is the upper of the middle two: 1, 2, 3, 4
// gives 3. No values give all zeros.
Figures figures(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return {};
  return {values.front(), values[values.size() / 2], values.back()};
}

void print_figures(const char* label, const Figures& f, const char* unit, const Figures* baseline, const char* target) {
  std::printf("%-46s min %9.1f  median %9.1f  max %9.1f %s", label, f.min, f.median, f.max, unit);
  // The test for a positive median avoids dividing by zero; 30 against a baseline of 20 prints
  // 1.50.
  if (baseline && baseline->median > 0) std::printf("   ratio %.2f", f.median / baseline->median);
  if (target) std::printf("  (%s)", target);
  std::printf("\n");
}

namespace {

double status_kib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string name;
  for (std::string line; std::getline(status, line);) {
    // rfind() from position 0 matches only at the start of the line. strtod() skips the blanks and
    // stops at the unit, so "VmRSS:  2048 kB" gives 2048. A missing file or key gives 0.
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + std::string(key).size(), nullptr);
  }
  return 0;
}

}  // namespace

double current_rss() { return status_kib("VmRSS:") * 1024.0; }

double peak_rss() { return status_kib("VmHWM:") * 1024.0; }

// The temporary stream is flushed and closed at the end of its statement, so the reset is done on
// return. A failure to write goes unreported.
void reset_peak_rss() {
  // "5" sets the peak to the current resident size (Linux 4.0 and later).
  std::ofstream("/proc/self/clear_refs") << "5";
}


namespace {

void must(const std::string& script) {
  if (run_shell_script(script) != 0) {
    std::fprintf(stderr, "failed: %s\n", script.c_str());
    std::exit(1);
  }
}

// The seed must differ from Random's initial state: the XOR would give zero, and the generator
// never leaves zero.
void write_random(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    std::perror(path.c_str());
    std::exit(1);
  }
  Random random;
  random.state ^= seed;
  std::vector<std::uint64_t> block(1 << 16);
  for (std::uint64_t left = size; left > 0;) {
    for (auto& word : block) word = random.next();
    // A block is 65536 words of 8 bytes, 524288 in all; 600000 bytes take one full block and then
    // 75712.
    std::uint64_t n = std::min<std::uint64_t>(left, block.size() * 8);
    std::fwrite(block.data(), 1, n, out);
    left -= n;
  }
  std::fclose(out);
}

}  // namespace

// The script's error output is printed only when it exits with a code other than 0.
int run_shell_script(const std::string& script) {
  auto done = base::run_process(base::ProcessSpec{"/bin/sh", {"-c", script}, {}, std::nullopt});
  if (!done || !done->exit_code) return -1;
  if (*done->exit_code != 0) std::fprintf(stderr, "%s", done->err.c_str());
  return *done->exit_code;
}

// The root is made first because scratch_folder() reads TMPDIR, which is then pointed inside that
// root. Unless TMPDIR is set again, a second call makes its root within the first fixture, which
// must still exist.
MoveFixture make_move_fixture(const std::string& name, std::size_t transcript_mib, std::size_t untracked_mib) {
  MoveFixture f;
  f.root = scratch_folder(name);
  fs::create_directories(f.root / "home");
  fs::create_directories(f.root / "tmp");
  ::setenv("HOME", (f.root / "home").c_str(), 1);
  ::setenv("TMPDIR", (f.root / "tmp").c_str(), 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("GIT_AUTHOR_NAME", "Bench", 1);
  ::setenv("GIT_AUTHOR_EMAIL", "bench@example.invalid", 1);
  ::setenv("GIT_COMMITTER_NAME", "Bench", 1);
  ::setenv("GIT_COMMITTER_EMAIL", "bench@example.invalid", 1);
  // Single quotes keep blanks and dollar signs in the path literal for the shell.
  const std::string r = "'" + f.root.string() + "'";
  // The base is pushed before the clone, and the two later commits are not, which leaves `work`
  // two ahead. The staged, unstaged and binary edits must follow 'ahead two', as its -a would
  // commit them. The && chain stops at the first failing step.
  must("cd " + r + " && git init -q --bare -b main origin.git && git init -q -b main seed && cd seed && "
       "printf 'one\\ntwo\\nthree\\n' > a.txt && head -c 65536 /dev/urandom > logo.bin && git add . && "
       "git commit -qm base && git remote add origin ../origin.git && git push -q origin main && cd .. && "
       "git clone -q origin.git work && cd work && "
       "seq 1 2000 > b.txt && git add b.txt && git commit -qm 'ahead one' && "
       "seq 2000 4000 >> b.txt && git commit -qam 'ahead two' && "
       "printf 'staged\\n' >> a.txt && git add a.txt && printf 'unstaged\\n' >> b.txt && "
       "head -c 4096 /dev/urandom >> logo.bin && printf 'notes\\n' > notes.txt");
  // canonical() needs an existing path, so it comes after the script; it resolves symbolic links
  // in the folder the transcript will name.
  f.work = fs::canonical(f.root / "work");
  write_random(f.work / "data.bin", static_cast<std::uint64_t>(untracked_mib) << 20, 7);
  f.session_id = "6d1c2b3a-4f5e-4d6c-9b8a-7f6e5d4c3b2a";
  f.transcript = f.root / "home/.claude/projects/-work" / (f.session_id + ".jsonl");
  Random random;
  // Prompts are forced so that the fixture cannot turn out to be a session without one.
  RecordPool::real().write(f.transcript, f.session_id, f.work.string(), transcript_mib << 20, random, true);
  return f;
}

// The error_code overload keeps a failed removal from throwing. HOME and TMPDIR still name the
// removed folders afterwards.
void remove_fixture(const MoveFixture& fixture) {
  std::error_code ignored;
  fs::remove_all(fixture.root, ignored);
}

std::optional<MoveArguments> move_arguments(int argc, char** argv, int default_rounds) {
  MoveArguments arguments;
  arguments.rounds = default_rounds;
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      // Fewer than five, or a word that atoi() reads as 0, becomes 5; `default_rounds` is taken as
      // given.
      arguments.rounds = std::max(5, std::atoi(argv[++i]));
    } else if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos &&
               sizes.size() < 2) {
      sizes.push_back(std::strtoull(arg.c_str(), nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: %s [transcript MiB] [untracked MiB] [--rounds N]\n", argv[0]);
      return std::nullopt;
    }
  }
  // Sizes go by position, and absent ones keep their defaults: "64 --rounds 3" gives 64 and 32 MiB
  // with 5 rounds.
  if (sizes.size() > 0) arguments.transcript_mib = sizes[0];
  if (sizes.size() > 1) arguments.untracked_mib = sizes[1];
  return arguments;
}

}  // namespace bench
