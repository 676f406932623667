// The transcript parser on any file, in both of its ways of reading: whole files (at most 1 MiB,
// or any size with `full`) and, for larger files, the first 256 KiB and the last 768 KiB.
// Whatever it makes of a file is valid UTF-8 within the summary's bounds.
//
// Input: a flags byte, then the file. Flags bit 0: parse with `full`. Bit 1: a large file, built
// from up to three parts of the rest (cut at the separator) with filler lines between them, so
// that the second part lies across the end of the head and the third across the start of the
// tail; the next two bytes say where in each part the cut falls.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/text.h"
#include "fuzz.h"
#include "sessions/transcripts.h"

namespace {

constexpr std::size_t kHead = 262'144;
constexpr std::size_t kTail = 786'432;
constexpr const char* kId = "0d3b22c1-ba90-4fd3-b8d2-056ffc626725";

// One file, rewritten for every input, in a folder of its own in the temporary folder.
const std::filesystem::path& transcript_path() {
  static const std::filesystem::path path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/brivet-fuzz-XXXXXX";
    fuzz::check(::mkdtemp(folder.data()) != nullptr, "a temporary folder can be made");
    static std::string made = folder;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return std::filesystem::path(folder) / (std::string(kId) + ".jsonl");
  }();
  return path;
}

// Lines of spaces, `length` bytes of them.
void fill(std::string& out, std::size_t length) {
  while (length > 0) {
    std::size_t line = std::min<std::size_t>(length, 1024);
    out.append(line - 1, ' ');
    out += line == 1 ? ' ' : '\n';
    length -= line;
  }
}

std::string large_file(std::string_view rest) {
  std::uint8_t cut_b = rest.size() > 0 ? static_cast<std::uint8_t>(rest[0]) : 0;
  std::uint8_t cut_c = rest.size() > 1 ? static_cast<std::uint8_t>(rest[1]) : 0;
  rest.remove_prefix(std::min<std::size_t>(rest.size(), 2));
  auto parts = fuzz::parts(rest, 3);
  parts.resize(3);
  std::string_view a = parts[0], b = parts[1], c = parts[2].substr(0, kTail);

  std::string file(a);
  const std::size_t into_b = b.size() * cut_b / 255;
  fill(file, kHead > a.size() + into_b ? kHead - a.size() - into_b : 0);
  file += b;
  const std::size_t start_c = std::max(file.size(), kHead + 1);
  fill(file, start_c - file.size());
  file += c;
  const std::size_t into_c = c.size() * cut_c / 255;
  fill(file, kTail + into_c - c.size());
  return file;
}

void write_file(const std::string& bytes) {
  int fd = ::open(transcript_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  fuzz::check(fd >= 0, "the transcript can be written");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    fuzz::check(n > 0, "the transcript can be written");
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::size_t chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += base::char_at(text, at).length) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool full = data[0] & 1;
  const bool large = data[0] & 2;
  std::string_view rest = fuzz::text(data + 1, size - 1);
  std::string file = large ? large_file(rest) : std::string(rest);
  fuzz::check(!large || file.size() > kHead + kTail, "a large file is above the whole-file limit");
  write_file(file);

  auto summary = sessions::parse_transcript(transcript_path(), full);
  if (!summary) return 0;
  fuzz::check(summary->id == kId, "the id is the file's stem", summary->id);
  fuzz::check(base::is_valid_utf8(summary->cwd), "the working folder is UTF-8");
  fuzz::check(base::is_valid_utf8(summary->title), "the title is UTF-8");
  fuzz::check(base::is_valid_utf8(summary->last_prompt), "the prompt is UTF-8");
  fuzz::check(chars(summary->title) <= 120, "a title has at most 120 characters");
  fuzz::check(summary->title.find('\n') == std::string::npos, "a title is one line", summary->title);
  fuzz::check(!summary->last_prompt.empty(), "there is a prompt");
  fuzz::check(chars(summary->last_prompt) <= 8000, "a prompt has at most 8000 characters");
  fuzz::check(!base::is_white_space(base::char_at(summary->last_prompt, 0).c), "a prompt is trimmed");
  fuzz::check(summary->last_prompt.front() != '<', "a prompt is not markup");
  return 0;
}
