// UTF-8 text helpers: validation, lossy decoding, cutting by characters, Unicode white space.
// Characters here are Unicode scalar values. All functions are pure and safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` decoded as UTF-8, each maximal ill-formed subpart replaced by U+FFFD (the practice
// of the Unicode standard and the WHATWG Encoding standard).
std::string decode_utf8_lossy(std::string_view bytes);
// The same, appended to `out` (whose capacity a caller may reuse).
void append_utf8_lossy(std::string& out, std::string_view bytes);

// The first `count` characters of valid UTF-8 `text` (all of it when it has fewer).
std::string_view cut_chars(std::string_view text, std::size_t count);

// The character of valid UTF-8 `text` that starts at byte `at` (below text.size()), and how many
// bytes it takes.
struct DecodedChar {
  char32_t c;
  std::size_t length;
};
DecodedChar char_at(std::string_view text, std::size_t at);

// True for characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without Unicode white space at both ends / at its end only. Defined for any bytes: an
// ill-formed sequence is never white space, so trimming stops at it.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

// The offset of the first occurrence of `needle` in `haystack` at or after `from`, or npos. For
// long texts: candidates are found 16 bytes at a time by the needle's first, middle and last
// bytes, and only those are compared whole.
std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from = 0);

// `text` split at each "\n", one "\r" right before a "\n" removed; a last piece without "\n"
// counts as a line, and the empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace base
