#include "base/url_host.h"

#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/stringpiece.h>

#include <cstddef>
#include <cstdint>

#include "base/url_encode.h"

namespace base::url_detail {
namespace {

constexpr int kEof = -1;

// Code points that no host may contain (tab and newlines never reach here: the parser drops them).
bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Whether a percent-decoded domain needs IDNA processing: it holds a byte that is not ASCII, or
// one of its labels begins with "xn--" (in any case). Anything else is only lower-cased.
bool needs_idna(std::string_view domain) {
  for (unsigned char c : domain) {
    if (c >= 0x80) return true;
  }
  for (std::size_t at = 0; at <= domain.size();) {
    std::size_t end = domain.find('.', at);
    if (end == std::string_view::npos) end = domain.size();
    std::string_view label = domain.substr(at, end - at);
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
    at = end + 1;
  }
  return false;
}

// UTS #46 ToASCII with the URL standard's options: no hyphen checks, bidi and joiner checks,
// STD3 rules off, nontransitional processing, no DNS length checks. Appends the result to `out`;
// false for a failure or an empty result. Bytes that are not UTF-8 read as U+FFFD, which is
// disallowed.
bool domain_to_ascii(std::string_view domain, std::string& out) {
  static const icu::IDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Leaked on purpose: it lives until the process ends, and no exit may race a parse.
    icu::IDNA* made = icu::IDNA::createUTS46Instance(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                                         UIDNA_NONTRANSITIONAL_TO_ASCII |
                                                         UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                                     status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  if (!idna) return false;
  // What the URL standard does not check: hyphens, empty labels and DNS lengths.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string ascii;
  icu::StringByteSink<std::string> sink(&ascii, static_cast<int32_t>(domain.size()) + 16);
  icu::IDNAInfo info;
  UErrorCode status = U_ZERO_ERROR;
  idna->nameToASCII_UTF8(icu::StringPiece(domain.data(), static_cast<int32_t>(domain.size())), sink,
                         info, status);
  if (U_FAILURE(status) || (info.getErrors() & ~kIgnored) != 0 || ascii.empty()) return false;
  out.append(ascii);
  return true;
}

// The IPv4 number parser. Values beyond 2^32 are clamped: every caller only needs to know that
// they are too large.
bool parse_ipv4_number(std::string_view s, std::uint64_t& value) {
  if (s.empty()) return false;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t kClamp = std::uint64_t(1) << 40;
  std::uint64_t v = 0;
  for (char ch : s) {
    unsigned d;
    if (radix == 16) {
      if (!is_ascii_hex(ch)) return false;
      d = unsigned(hex_value(ch));
    } else {
      if (ch < '0' || ch > (radix == 8 ? '7' : '9')) return false;
      d = unsigned(ch - '0');
    }
    v = v * radix + d;
    if (v > kClamp) v = kClamp;
  }
  value = v;
  return true;
}

// Whether a domain's last label is a number, which makes the whole domain an IPv4 address.
bool ends_in_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (char ch : last) digits = digits && is_ascii_digit(ch);
    if (digits) return true;
  }
  std::uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

}  // namespace

bool parse_ipv4(std::string_view input, std::uint32_t& address) {
  std::uint64_t numbers[4];
  std::size_t count = 0;
  if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    const std::string_view part = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (count == 4) return false;
    if (!parse_ipv4_number(part, numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  if (numbers[count - 1] >= (std::uint64_t(1) << (8 * (5 - count)))) return false;
  std::uint64_t v = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) v += numbers[i] << (8 * (3 - i));
  address = static_cast<std::uint32_t>(v);
  return true;
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
}

bool parse_ipv6(std::string_view input, std::array<std::uint16_t, 8>& address) {
  address.fill(0);
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : kEof; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + unsigned(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return false;
      p -= std::size_t(length);
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (!is_ascii_digit(at(p))) return false;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        address[std::size_t(piece)] = std::uint16_t(address[std::size_t(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return false;
    } else if (at(p) != kEof) {
      return false;
    }
    address[std::size_t(piece)] = std::uint16_t(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[std::size_t(piece)], address[std::size_t(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[std::size_t(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[std::size_t(j)] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    const unsigned v = address[std::size_t(i)];
    if (ignore0 && v == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 0xF;
      if (d != 0 || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
}

bool parse_host(std::string_view input, bool opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    std::array<std::uint16_t, 8> address;
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return false;
    out.push_back('[');
    serialize_ipv6(address, out);
    out.push_back(']');
    return true;
  }
  if (opaque) {
    for (char ch : input) {
      if (is_forbidden_host(static_cast<unsigned char>(ch))) return false;
    }
    append_encoded(out, input, EncodeSet::C0Control);
    return true;
  }

  // A domain: percent-decoded, then taken to ASCII (lower-cased, or by IDNA processing when it is
  // not plain ASCII or has a punycode label), then checked.
  std::string decoded;
  decoded.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(input[i]);
    if (c == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
        is_ascii_hex(input[i + 2])) {
      c = static_cast<unsigned char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    }
    decoded.push_back(static_cast<char>(c));
  }
  const std::size_t start = out.size();
  if (needs_idna(decoded)) {
    if (!domain_to_ascii(decoded, out)) return false;
  } else {
    for (char c : decoded) out.push_back(ascii_lower(c));
  }
  for (std::size_t i = start; i < out.size(); ++i) {
    if (is_forbidden_domain(static_cast<unsigned char>(out[i]))) return false;
  }
  const std::string_view domain(out.data() + start, out.size() - start);
  if (domain.empty()) return false;
  if (ends_in_number(domain)) {
    std::uint32_t address;
    if (!parse_ipv4(domain, address)) return false;
    out.resize(start);
    serialize_ipv4(address, out);
  }
  return true;
}

}  // namespace base::url_detail
