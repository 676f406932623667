#include "base/text.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace base {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// At `bytes[i]`: the length of the well-formed sequence there (valid = true), or the length of
// the maximal ill-formed subpart to replace (valid = false, at least 1).
struct Step {
  std::size_t length;
  bool valid;
};

Step step_at(std::string_view bytes, std::size_t i) {
  auto b = static_cast<unsigned char>(bytes[i]);
  if (b < 0x80) return {1, true};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t n = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (i + n >= bytes.size()) return {n, false};
    auto c = static_cast<unsigned char>(bytes[i + n]);
    if (c < lo || c > hi) return {n, false};
    lo = 0x80, hi = 0xBF;
    ++n;
  }
  return {n, true};
}

// Length of the ASCII run starting at `i`, checked 32 bytes at a time.
std::size_t ascii_run(std::string_view bytes, std::size_t i) {
  const std::size_t start = i;
  const std::size_t size = bytes.size();
  const char* data = bytes.data();
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  while (i + 32 <= size) {
    std::uint64_t w[4];
    std::memcpy(w, data + i, 32);
    if ((w[0] | w[1] | w[2] | w[3]) & kHigh) break;
    i += 32;
  }
  while (i + 8 <= size) {
    std::uint64_t w;
    std::memcpy(&w, data + i, 8);
    if (w & kHigh) break;
    i += 8;
  }
  while (i < size && static_cast<unsigned char>(data[i]) < 0x80) ++i;
  return i - start;
}

// Decodes the character of valid UTF-8 starting at `i` (`length` from 1 to 4).
char32_t decode_at(std::string_view text, std::size_t i, std::size_t length) {
  auto b = static_cast<unsigned char>(text[i]);
  if (length == 1) return b;
  char32_t c = b & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return c;
}

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The character at `i` when a well-formed sequence starts there; none when an ill-formed one
// does (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
std::optional<DecodedChar> well_formed_char_at(std::string_view text, std::size_t i) {
  Step s = step_at(text, i);
  if (!s.valid) return std::nullopt;
  return DecodedChar{decode_at(text, i, s.length), s.length};
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    i += ascii_run(bytes, i);
    if (i >= bytes.size()) break;
    Step s = step_at(bytes, i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  append_utf8_lossy(out, bytes);
  return out;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t run = ascii_run(bytes, i);
    if (run) {
      out.append(bytes.substr(i, run));
      i += run;
      continue;
    }
    Step s = step_at(bytes, i);
    if (s.valid) {
      out.append(bytes.substr(i, s.length));
    } else {
      out.append(kReplacement);
    }
    i += s.length;
  }
}

DecodedChar char_at(std::string_view text, std::size_t at) {
  std::size_t length = sequence_length(static_cast<unsigned char>(text[at]));
  if (at + length > text.size()) return {0xFFFD, text.size() - at};  // only in text that is not valid
  return {decode_at(text, at, length), length};
}

std::string_view cut_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count; ++n) {
    if (i >= text.size()) return text;
    i += sequence_length(static_cast<unsigned char>(text[i]));
  }
  return text.substr(0, i < text.size() ? i : text.size());
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_end_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // The last character starts at most three continuation bytes back; anything else there is
    // an ill-formed sequence, which is not white space.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation(text[start])) --start;
    auto last = well_formed_char_at(text, start);
    if (!last || start + last->length != end || !is_white_space(last->c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto next = well_formed_char_at(text, begin);
    if (!next || !is_white_space(next->c)) break;
    begin += next->length;
  }
  return trim_end_white_space(text.substr(begin));
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

namespace {

// 16 bytes as one vector (SSE2 on x86-64, NEON on ARM, plain code elsewhere).
using Block = unsigned char __attribute__((vector_size(16)));
Block load(const char* at) { Block b; std::memcpy(&b, at, sizeof b); return b; }
Block splat(char c) { Block b; for (auto k = 0; k < 16; ++k) b[k] = static_cast<unsigned char>(c); return b; }
bool any(Block b) { std::uint64_t w[2]; std::memcpy(w, &b, sizeof w); return (w[0] | w[1]) != 0; }
}  // namespace
std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from) {
  const std::size_t n = needle.size(), size = haystack.size();
  if (n == 0) return from <= size ? from : std::string_view::npos;
  if (from >= size || size - from < n) return std::string_view::npos;
  if (n < 3) {
    const void* found = ::memmem(haystack.data() + from, size - from, needle.data(), n);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - haystack.data()) : std::string_view::npos;
  }
  // Candidates are the places where the needle's first, middle and last bytes all match, 16 at a
  // time; each is then compared whole.
  const std::size_t mid = n / 2, last = n - 1;
  const Block first_b = splat(needle[0]), mid_b = splat(needle[mid]), last_b = splat(needle[last]);
  const char* base = haystack.data();
  std::size_t i = from;
  for (; i + 16 + last <= size; i += 16) {
    Block m = (load(base + i) == first_b) & (load(base + i + mid) == mid_b) & (load(base + i + last) == last_b);
    if (!any(m)) continue;
    for (int k = 0; k < 16; ++k) {
      if (m[k] && std::memcmp(base + i + k + 1, needle.data() + 1, n - 2) == 0) return i + k;
    }
  }
  for (; i + n <= size; ++i) {
    if (base[i] == needle[0] && std::memcmp(base + i + 1, needle.data() + 1, n - 1) == 0) return i;
  }
  return std::string_view::npos;
}

}  // namespace base
