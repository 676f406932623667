#include "sessions/transcripts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/file.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace sessions {

namespace {

constexpr std::size_t kWholeFileLimit = 1'048'576;
constexpr std::size_t kHeadBytes = 262'144;
constexpr std::size_t kTailBytes = 786'432;
constexpr std::size_t kTitleChars = 120;
constexpr std::size_t kPromptChars = 8000;

constexpr std::string_view kUserType = R"("type":"user")";
constexpr std::string_view kSummaryType = R"("type":"summary")";
constexpr std::string_view kTitleKey = R"(-title")";
constexpr std::string_view kCwdKey = R"("cwd")";
constexpr std::string_view kToolResult = R"("tool_result")";
constexpr std::size_t kNone = std::string_view::npos;

// A text this large (a full read of a long session) is checked and swept in pieces on several
// threads; the listing's windows never are.
constexpr std::size_t kSplitFrom = 16 << 20;
constexpr std::size_t kPieces = 4;

// Runs `work(begin, end)` on consecutive pieces of `text` from `from` on, each beginning at the
// start of a line, on threads of their own when the text is large, else at once; answers the
// pieces' results in order. A thread that cannot be started leaves its piece to this one.
template <class Work>
auto in_pieces(std::string_view text, std::size_t from, Work work) -> std::vector<decltype(work(0, 0))> {
  std::vector<std::size_t> starts = {from};
  if (text.size() - from >= kSplitFrom) {
    const std::size_t step = (text.size() - from) / kPieces;
    for (std::size_t k = 1; k < kPieces; ++k) {
      std::size_t nl = text.find('\n', std::max(starts.back(), from + k * step));
      if (nl == std::string_view::npos) break;
      if (nl + 1 > starts.back() && nl + 1 < text.size()) starts.push_back(nl + 1);
    }
  }
  starts.push_back(text.size());
  const std::size_t pieces = starts.size() - 1;
  std::vector<decltype(work(0, 0))> results(pieces);
  std::vector<std::thread> threads;
  std::vector<bool> started(pieces, false);
  for (std::size_t k = 1; k < pieces; ++k) {
    try {
      threads.emplace_back([&, k] { results[k] = work(starts[k], starts[k + 1]); });
      started[k] = true;
    } catch (const std::system_error&) {
    }
  }
  results[0] = work(starts[0], starts[1]);
  for (auto& thread : threads) thread.join();
  for (std::size_t k = 1; k < pieces; ++k) {
    if (!started[k]) results[k] = work(starts[k], starts[k + 1]);
  }
  return results;
}

// UTF-8 validity, piece by piece: a line feed never stands inside a character, so pieces cut
// after one are valid exactly when the whole is.
bool is_valid_text(std::string_view text) {
  auto valid = in_pieces(text, 0, [&](std::size_t begin, std::size_t end) {
    return static_cast<char>(base::is_valid_utf8(text.substr(begin, end - begin)));
  });
  return std::all_of(valid.begin(), valid.end(), [](char ok) { return ok != 0; });
}

bool contains(std::string_view haystack, std::string_view needle) {
  return base::find_bytes(haystack, needle) != kNone;
}

// The read window of one thread's head-and-tail reads, reused from file to file so that a scan
// worker does not map and fault in fresh memory for every transcript. The lossy text is only
// needed for a window that is not valid UTF-8.
struct Scratch {
  base::ByteBuffer window;
  std::string lossy;
  void trim() {
    constexpr std::size_t kKeep = 4 * kWholeFileLimit;
    if (window.capacity() > kKeep) window.release();
    if (lossy.capacity() > kKeep) std::string().swap(lossy);
  }
};

// The text that parse_transcript looks at, in `storage` (full mode) or the thread's scratch
// buffers, or none when the file cannot be read or decoded.
std::optional<std::string_view> transcript_text(const std::filesystem::path& path, bool full,
                                                base::ByteBuffer& storage) {
  base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::nullopt;
  auto size = static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0);

  if (full) {
    if (!base::read_whole(file.get(), storage, size) || !is_valid_text(storage.view())) return std::nullopt;
    return storage.view();
  }
  thread_local Scratch scratch;
  scratch.trim();
  base::ByteBuffer& window = scratch.window;
  window.clear();
  if (size <= kWholeFileLimit) {
    if (!base::read_to_end(file.get(), window, size) || !base::is_valid_utf8(window.view())) return std::nullopt;
    return window.view();
  }
  window.resize(kHeadBytes + kTailBytes);
  char* head = window.data();
  char* tail = window.data() + kHeadBytes;
  if (!base::read_exactly_at(file.get(), head, kHeadBytes, 0)) return std::nullopt;
  if (!base::read_exactly_at(file.get(), tail, kTailBytes, static_cast<off_t>(size - kTailBytes))) {
    return std::nullopt;
  }
  // The head up to its last line feed and the tail after its first one: the lines cut at the two
  // edges are dropped. An ill-formed sequence never swallows a line feed, so a piece decodes the
  // same whether it is cut before or after.
  std::string_view head_view(head, kHeadBytes), tail_view(tail, kTailBytes);
  std::string_view kept_head = head_lines(head_view);
  std::string_view kept_tail = tail_lines(tail_view);
  if (!base::is_valid_utf8(head_view) || !base::is_valid_utf8(tail_view)) {
    std::string& text = scratch.lossy;
    text.clear();
    base::append_utf8_lossy(text, kept_head);
    text += '\n';
    base::append_utf8_lossy(text, kept_tail);
    return std::string_view(text);
  }
  // Valid pieces stay where they were read: the kept head moves up to meet the kept tail, with
  // one line feed between them.
  char* joined = tail + (kTailBytes - kept_tail.size()) - 1 - kept_head.size();
  std::memmove(joined, kept_head.data(), kept_head.size());
  joined[kept_head.size()] = '\n';
  return std::string_view(joined, kept_head.size() + 1 + kept_tail.size());
}

// A key of an object, or null for anything else.
const nlohmann::json& field(const nlohmann::json& value, const char* key) {
  static const nlohmann::json null_value;
  if (!value.is_object()) return null_value;
  auto it = value.find(key);
  return it == value.end() ? null_value : *it;
}

bool is_blank(const std::string& text) { return base::trim_white_space(text).empty(); }

bool has_type(const nlohmann::json& line, const char* type) {
  const auto& value = field(line, "type");
  return value.is_string() && value.get_ref<const std::string&>() == type;
}

// What one parsed line says, rule by rule.

std::optional<std::string> line_cwd(const nlohmann::json& line) {
  const auto& value = field(line, "cwd");
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The title candidate the line gives: its customTitle when that is a string, else its aiTitle
// when that is one; none when neither is, or when the one taken is blank.
std::optional<std::string> line_title(const nlohmann::json& line) {
  const auto& custom = field(line, "customTitle");
  const auto& ai = field(line, "aiTitle");
  const nlohmann::json* taken = custom.is_string() ? &custom : ai.is_string() ? &ai : nullptr;
  if (!taken || is_blank(taken->get_ref<const std::string&>())) return std::nullopt;
  return taken->get<std::string>();
}

// For a line of type "summary", the summary it leaves (none when its `summary` is not a
// string); for a line of any other type, outer none: the summary stays as it was.
std::optional<std::optional<std::string>> line_summary(const nlohmann::json& line) {
  if (!has_type(line, "summary")) return std::nullopt;
  const auto& value = field(line, "summary");
  return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

// The real prompt of a user line: its content's text, trimmed, when that is not empty and does
// not begin with "<".
std::optional<std::string> line_prompt(const nlohmann::json& line) {
  if (!has_type(line, "user") || field(line, "isMeta") == true || field(line, "isSidechain") == true) {
    return std::nullopt;
  }
  const auto& content = field(field(line, "message"), "content");
  std::string prompt;
  if (content.is_string()) {
    prompt = content.get<std::string>();
  } else if (content.is_array()) {
    auto texts = text_items(content);
    for (std::size_t k = 0; k < texts.size(); ++k) {
      if (k) prompt += '\n';
      prompt += texts[k];
    }
  } else {
    return std::nullopt;
  }
  std::string_view trimmed = base::trim_white_space(prompt);
  if (trimmed.empty() || trimmed.front() == '<') return std::nullopt;
  return std::string(trimmed);
}

// The next occurrence of one needle in the text at or after a position, searched for once and
// kept until the position passes it.
class Sweep {
 public:
  Sweep(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}
  // Offset of the next occurrence at or after `from`, or kNone.
  std::size_t next(std::size_t from) {
    if (searched_ && (hit_ == kNone || hit_ >= from)) return hit_;
    searched_ = true;
    hit_ = base::find_bytes(text_, needle_, from);
    return hit_;
  }

 private:
  std::string_view text_, needle_;
  std::size_t hit_ = kNone;
  bool searched_ = false;
};

// One line of the text as step 3 cuts it: [begin, end) without its "\n" (and without a "\r"
// right before it), and where the line after it begins.
struct Line {
  std::size_t begin, end, next;
};

Line line_around(std::string_view text, std::size_t at) {
  const char* base = text.data();
  const void* before = at ? ::memrchr(base, '\n', at) : nullptr;
  std::size_t begin = before ? static_cast<std::size_t>(static_cast<const char*>(before) - base) + 1 : 0;
  const void* after = std::memchr(base + at, '\n', text.size() - at);
  if (!after) return {begin, text.size(), text.size()};
  std::size_t end = static_cast<std::size_t>(static_cast<const char*>(after) - base);
  std::size_t next = end + 1;
  if (end > begin && base[end - 1] == '\r') --end;
  return {begin, end, next};
}

// The lines that pass the byte pre-filter, in order. Rather than testing every line, the whole
// text is swept for each substring: a line that holds none of them is never looked at.
class Candidates {
 public:
  explicit Candidates(std::string_view text)
      : text_(text), user_(text, kUserType), summary_(text, kSummaryType), title_(text, kTitleKey),
        cwd_(text, kCwdKey) {}

  // The next passing line at or after `from` (which moves past it), with or without the clause
  // for lines read before the working folder is known; none at the end of the text.
  std::optional<Line> next(std::size_t& from, bool with_cwd_clause) {
    while (from < text_.size()) {
      std::size_t user = user_.next(from), summary = summary_.next(from), title = title_.next(from);
      std::size_t cwd = with_cwd_clause ? cwd_.next(from) : kNone;
      std::size_t first = std::min({user, summary, title, cwd});
      if (first == kNone) break;
      Line line = line_around(text_, first);
      from = line.next;
      auto in_line = [&](std::size_t hit) { return hit != kNone && hit < line.next; };
      if (in_line(summary) || in_line(title) || in_line(cwd) ||
          (in_line(user) && !contains(text_.substr(line.begin, line.end - line.begin), kToolResult))) {
        return line;
      }
    }
    from = text_.size();
    return std::nullopt;
  }

 private:
  std::string_view text_;
  Sweep user_, summary_, title_, cwd_;
};

// What the lines decide, built up line by line as step 5 describes.
struct Findings {
  std::optional<std::string> cwd, title, summary, first_prompt, last_prompt;

  void apply(const nlohmann::json& line) {
    if (!cwd) cwd = line_cwd(line);
    if (auto value = line_title(line)) title = std::move(value);
    if (auto value = line_summary(line)) summary = std::move(*value);
    if (auto prompt = line_prompt(line)) {
      if (!first_prompt) first_prompt = *prompt;
      last_prompt = std::move(prompt);
    }
  }
};

// The lines that passed the pre-filter after the working folder was known, parsed only as far
// as the result needs them: a rule whose last value counts is read from the last line back, the
// first prompt from the first line on, and a line is parsed for a rule only when it can hold
// the key or type that the rule reads. JSON may spell a name with escapes ("\u0074ype"), so a
// line with a "\u" may hold anything.
class LateLines {
 public:
  LateLines(std::string_view text, std::vector<Line> lines) : text_(text), lines_(std::move(lines)) {
    parsed_.resize(lines_.size());
  }

  std::optional<std::string> last_title() { return last(line_title, R"(Title")"); }
  std::optional<std::string> last_prompt() { return last(line_prompt, R"(user")"); }
  // The summary of the last line of type "summary"; outer none when no line has that type.
  std::optional<std::optional<std::string>> last_summary() { return last(line_summary, R"(summary")"); }

  std::optional<std::string> first_prompt() {
    for (std::size_t k = 0; k < lines_.size(); ++k) {
      if (!may_hold(k, R"(user")")) continue;
      if (const nlohmann::json* line = parsed(k)) {
        if (auto prompt = line_prompt(*line)) return prompt;
      }
    }
    return std::nullopt;
  }

 private:
  template <class Rule>
  auto last(Rule rule, std::string_view key) -> decltype(rule(std::declval<const nlohmann::json&>())) {
    for (std::size_t k = lines_.size(); k-- > 0;) {
      if (!may_hold(k, key)) continue;
      if (const nlohmann::json* line = parsed(k)) {
        if (auto value = rule(*line)) return value;
      }
    }
    return std::nullopt;
  }

  std::string_view bytes(std::size_t k) const {
    return text_.substr(lines_[k].begin, lines_[k].end - lines_[k].begin);
  }
  bool may_hold(std::size_t k, std::string_view key) const {
    std::string_view line = bytes(k);
    return contains(line, key) || contains(line, R"(\u)");
  }
  // The line as JSON, parsed at most once; null when it is not valid JSON.
  const nlohmann::json* parsed(std::size_t k) {
    if (!parsed_[k]) parsed_[k] = nlohmann::json::parse(bytes(k), nullptr, false);
    return parsed_[k]->is_discarded() ? nullptr : &*parsed_[k];
  }

  std::string_view text_;
  std::vector<Line> lines_;
  std::vector<std::optional<nlohmann::json>> parsed_;
};
}  // namespace

bool is_session_id(std::string_view text) {
  if (text.size() != 36) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::vector<TranscriptFile> list_transcripts() {
  std::vector<TranscriptFile> files;
  auto home = base::home_dir();
  if (!home) return files;
  std::error_code ec;
  std::filesystem::directory_iterator projects(*home / ".claude/projects", ec);
  if (ec) return files;
  for (auto end = std::filesystem::directory_iterator(); projects != end; projects.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!projects->is_directory(entry_ec)) continue;
    std::filesystem::directory_iterator entries(projects->path(), entry_ec);
    if (entry_ec) continue;
    for (; entries != end; entries.increment(entry_ec)) {
      if (entry_ec) break;
      const std::filesystem::path& path = entries->path();
      if (path.extension() != ".jsonl") continue;
      std::string stem = path.stem().string();
      if (!base::is_valid_utf8(stem) || !is_session_id(stem)) continue;
      struct stat info {};
      if (::lstat(path.c_str(), &info) != 0) continue;
#ifdef __APPLE__
      const timespec& modified = info.st_mtimespec;
#else
      const timespec& modified = info.st_mtim;
#endif
      files.push_back({path, FileTime{static_cast<std::int64_t>(modified.tv_sec),
                                      static_cast<std::uint32_t>(modified.tv_nsec)}});
    }
  }
  std::stable_sort(files.begin(), files.end(), [](const TranscriptFile& a, const TranscriptFile& b) {
    if (a.modified.seconds != b.modified.seconds) return a.modified.seconds > b.modified.seconds;
    return a.modified.nanos > b.modified.nanos;
  });
  return files;
}

std::string_view head_lines(std::string_view head) {
  std::size_t last = head.rfind('\n');
  return last == std::string_view::npos ? std::string_view() : head.substr(0, last);
}

std::string_view tail_lines(std::string_view tail) {
  std::size_t first = tail.find('\n');
  return first == std::string_view::npos ? std::string_view() : tail.substr(first + 1);
}

std::vector<std::string> text_items(const nlohmann::json& items) {
  std::vector<std::string> texts;
  if (!items.is_array()) return texts;
  for (const auto& item : items) {
    const auto& type = field(item, "type");
    const auto& text = field(item, "text");
    if (type.is_string() && type.get_ref<const std::string&>() == "text" && text.is_string()) {
      texts.push_back(text.get<std::string>());
    }
  }
  return texts;
}

namespace {

std::optional<TranscriptSummary> parse(const std::filesystem::path& path, bool full, base::ByteBuffer& storage) {
  std::string id = path.stem().string();
  if (id.empty() || !base::is_valid_utf8(id)) return std::nullopt;
  storage.clear();
  auto text = transcript_text(path, full, storage);
  if (!text) return std::nullopt;

  // Until the working folder is known, every passing line is parsed and read whole, in order:
  // each may be the one that names the folder, and that changes the filter for the lines after.
  Candidates candidates(*text);
  Findings early;
  std::size_t at = 0;
  while (!early.cwd) {
    auto line = candidates.next(at, /*with_cwd_clause=*/true);
    if (!line) break;
    auto json = nlohmann::json::parse(text->substr(line->begin, line->end - line->begin), nullptr, false);
    if (!json.is_discarded()) early.apply(json);
  }
  if (!early.cwd) return std::nullopt;

  // The lines after it are kept as views into the text and read only as far as needed.
  // Every line holds itself whole, so the rest of the text can be swept piece by piece.
  auto pieces = in_pieces(*text, at, [&](std::size_t begin, std::size_t end) {
    std::string_view piece = text->substr(begin, end - begin);
    Candidates found(piece);
    std::vector<Line> lines;
    std::size_t from = 0;
    while (auto line = found.next(from, /*with_cwd_clause=*/false)) {
      lines.push_back({line->begin + begin, line->end + begin, line->next + begin});
    }
    return lines;
  });
  std::vector<Line> late;
  for (auto& piece : pieces) late.insert(late.end(), piece.begin(), piece.end());
  LateLines lines(*text, std::move(late));

  std::optional<std::string> last_prompt = lines.last_prompt();
  if (!last_prompt) last_prompt = std::move(early.last_prompt);
  if (!last_prompt) return std::nullopt;

  std::optional<std::string> title = lines.last_title();
  if (!title) title = std::move(early.title);
  std::optional<std::string> summary = std::move(early.summary);
  if (auto late_summary = lines.last_summary()) summary = std::move(*late_summary);

  // The name: the title candidate, else the summary (an empty one counts), else the first prompt.
  std::string name;
  if (title) {
    name = std::move(*title);
  } else if (summary) {
    name = std::move(*summary);
  } else if (early.first_prompt) {
    name = std::move(*early.first_prompt);
  } else if (auto first = lines.first_prompt()) {
    name = std::move(*first);
  }
  auto name_lines = base::split_lines(name);
  std::string_view first_line = name_lines.empty() ? std::string_view() : name_lines.front();
  return TranscriptSummary{std::move(id), std::move(*early.cwd),
                           std::string(base::cut_chars(first_line, kTitleChars)),
                           std::string(base::cut_chars(*last_prompt, kPromptChars))};
}
}  // namespace

std::optional<TranscriptSummary> parse_transcript(const std::filesystem::path& path, bool full) {
  base::ByteBuffer storage;
  return parse(path, full, storage);
}

std::optional<TranscriptSummary> parse_transcript_full(const std::filesystem::path& path, base::ByteBuffer& bytes) {
  return parse(path, true, bytes);
}

}  // namespace sessions
