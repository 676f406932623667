#include "sessions/transcripts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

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

bool contains(std::string_view haystack, std::string_view needle) {
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// Reads from the current offset until the end of the file, appending to `out` in place;
// false on a read error.
bool read_to_end(int fd, std::string& out, std::size_t expected) {
  std::size_t done = out.size();
  out.resize(done + expected + 1);
  for (;;) {
    if (done == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.resize(done);
      return n == 0;
    }
    done += static_cast<std::size_t>(n);
  }
}

// Reads exactly `count` bytes at `offset` into `out`; false when it comes up short or fails.
bool read_exactly(int fd, std::size_t count, off_t offset, std::string& out) {
  out.resize(count);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, out.data() + done, count - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Buffers that the head-and-tail reads of one thread reuse from file to file, so that a scan
// worker does not map and unmap fresh megabytes for every transcript.
struct Scratch {
  std::string raw, head, tail, text;
  void trim() {
    constexpr std::size_t kKeep = 4 * kWholeFileLimit;
    for (std::string* buffer : {&raw, &head, &tail, &text}) {
      if (buffer->capacity() > kKeep) std::string().swap(*buffer);
    }
  }
};

// The text that parse_transcript looks at (in `storage` or the thread's scratch buffers), or
// none when the file cannot be read or decoded.
std::optional<std::string_view> transcript_text(const std::filesystem::path& path, bool full, std::string& storage) {
  base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::nullopt;
  auto size = static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0);

  if (full) {
    if (!read_to_end(file.get(), storage, size) || !base::is_valid_utf8(storage)) return std::nullopt;
    return std::string_view(storage);
  }
  thread_local Scratch scratch;
  scratch.trim();
  if (size <= kWholeFileLimit) {
    scratch.raw.clear();
    if (!read_to_end(file.get(), scratch.raw, size) || !base::is_valid_utf8(scratch.raw)) return std::nullopt;
    return std::string_view(scratch.raw);
  }
  if (!read_exactly(file.get(), kHeadBytes, 0, scratch.head)) return std::nullopt;
  if (!read_exactly(file.get(), kTailBytes, static_cast<off_t>(size - kTailBytes), scratch.tail)) return std::nullopt;
  // Decode each piece whole, then keep the head up to its last line feed and the tail after its
  // first one: the lines cut at the two edges are dropped. Both are cut in place in one buffer.
  std::string& text = scratch.text;
  text.clear();
  base::append_utf8_lossy(text, scratch.head);
  text.resize(head_lines(text).size());
  text += '\n';
  const std::size_t head_end = text.size();
  base::append_utf8_lossy(text, scratch.tail);
  const std::size_t kept_tail = tail_lines(std::string_view(text).substr(head_end)).size();
  text.erase(head_end, text.size() - head_end - kept_tail);
  return std::string_view(text);
}

// Whether `line` contains `"type":"user"` or `"type":"summary"`, in one pass over the line.
void find_types(std::string_view line, bool& user, bool& summary) {
  constexpr std::string_view kType = R"("type":")";
  const char* at = line.data();
  const char* end = line.data() + line.size();
  while (!(user && summary)) {
    auto* found = static_cast<const char*>(::memmem(at, static_cast<std::size_t>(end - at), kType.data(), kType.size()));
    if (!found) return;
    std::string_view rest(found + kType.size(), static_cast<std::size_t>(end - found) - kType.size());
    if (rest.substr(0, 5) == R"(user")") user = true;
    if (rest.substr(0, 8) == R"(summary")") summary = true;
    at = found + 1;
  }
}

// Whether a raw line may matter, decided on byte substrings before any JSON is read.
bool passes_prefilter(std::string_view line, bool have_cwd) {
  bool user = false, summary = false;
  find_types(line, user, summary);
  return (user && !contains(line, R"("tool_result")")) || summary || contains(line, R"(-title")") ||
         (!have_cwd && contains(line, R"("cwd")"));
}

// A key of an object, or null for anything else.
const nlohmann::json& field(const nlohmann::json& value, const char* key) {
  static const nlohmann::json null_value;
  if (!value.is_object()) return null_value;
  auto it = value.find(key);
  return it == value.end() ? null_value : *it;
}

bool is_blank(const std::string& text) { return base::trim_white_space(text).empty(); }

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

std::optional<TranscriptSummary> parse_transcript(const std::filesystem::path& path, bool full) {
  std::string id = path.stem().string();
  if (id.empty() || !base::is_valid_utf8(id)) return std::nullopt;
  std::string storage;
  auto text = transcript_text(path, full, storage);
  if (!text) return std::nullopt;

  std::optional<std::string> cwd, title_candidate, summary, first_prompt, last_prompt;
  for (std::string_view line : base::split_lines(*text)) {
    if (!passes_prefilter(line, cwd.has_value())) continue;
    auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_discarded()) continue;

    if (const auto& value = field(json, "cwd"); !cwd && value.is_string()) cwd = value.get<std::string>();

    const auto& custom = field(json, "customTitle");
    const auto& ai = field(json, "aiTitle");
    const nlohmann::json* taken = custom.is_string() ? &custom : ai.is_string() ? &ai : nullptr;
    if (taken && !is_blank(taken->get_ref<const std::string&>())) title_candidate = taken->get<std::string>();

    const auto& type = field(json, "type");
    if (type.is_string() && type.get_ref<const std::string&>() == "summary") {
      const auto& value = field(json, "summary");
      summary = value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
    }

    if (type.is_string() && type.get_ref<const std::string&>() == "user" && field(json, "isMeta") != true &&
        field(json, "isSidechain") != true) {
      const auto& content = field(field(json, "message"), "content");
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
        continue;
      }
      std::string_view trimmed = base::trim_white_space(prompt);
      if (!trimmed.empty() && trimmed.front() != '<') {
        if (!first_prompt) first_prompt = std::string(trimmed);
        last_prompt = std::string(trimmed);
      }
    }
  }
  if (!cwd || !last_prompt) return std::nullopt;

  std::string name = title_candidate ? *title_candidate : summary ? *summary : first_prompt.value_or("");
  auto lines = base::split_lines(name);
  std::string_view first_line = lines.empty() ? std::string_view() : lines.front();
  return TranscriptSummary{std::move(id), std::move(*cwd), std::string(base::cut_chars(first_line, kTitleChars)),
                           std::string(base::cut_chars(*last_prompt, kPromptChars))};
}

}  // namespace sessions
