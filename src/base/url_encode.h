// Percent-encoding for the URL parser: the encode sets of the URL standard and the helpers that
// append an encoded byte. Input is UTF-8, so encoding a code point is encoding each of its bytes;
// every set contains all non-ASCII bytes. Pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace base::url_detail {

enum class EncodeSet : std::uint8_t {
  C0Control,     // controls, DEL and everything above ASCII
  Fragment,      // C0Control + space " < > `
  Query,         // C0Control + space " # < >
  SpecialQuery,  // Query + '
  Path,          // Query + ? ` { }
  Userinfo,      // Path + / : ; = @ [ \ ] ^ |
};

namespace encode_internal {

constexpr std::uint8_t bit(EncodeSet set) { return std::uint8_t(1u << static_cast<unsigned>(set)); }

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  const std::uint8_t all = bit(EncodeSet::C0Control) | bit(EncodeSet::Fragment) |
                           bit(EncodeSet::Query) | bit(EncodeSet::SpecialQuery) |
                           bit(EncodeSet::Path) | bit(EncodeSet::Userinfo);
  for (unsigned c = 0; c < 256; ++c) {
    if (c < 0x20 || c > 0x7E) t[c] = all;
  }
  auto add = [&t](std::string_view chars, std::uint8_t bits) {
    for (char ch : chars) t[static_cast<unsigned char>(ch)] |= bits;
  };
  const std::uint8_t query_and_up = bit(EncodeSet::Query) | bit(EncodeSet::SpecialQuery) |
                                    bit(EncodeSet::Path) | bit(EncodeSet::Userinfo);
  add(" \"<>", bit(EncodeSet::Fragment) | query_and_up);
  add("`", bit(EncodeSet::Fragment));
  add("#", query_and_up);
  add("'", bit(EncodeSet::SpecialQuery));
  add("?`{}", bit(EncodeSet::Path) | bit(EncodeSet::Userinfo));
  add("/:;=@[\\]^|", bit(EncodeSet::Userinfo));
  return t;
}

inline constexpr std::array<std::uint8_t, 256> kTable = make_table();

}  // namespace encode_internal

inline bool in_encode_set(unsigned char c, EncodeSet set) {
  return (encode_internal::kTable[c] & encode_internal::bit(set)) != 0;
}

// Appends `c`, percent-encoded ("%XX", upper-case hex) when it is in `set`.
inline void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (in_encode_set(c, set)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char enc[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(enc, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

inline void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (char ch : text) append_encoded(out, static_cast<unsigned char>(ch), set);
}

inline bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int hex_value(int c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }

}  // namespace base::url_detail
