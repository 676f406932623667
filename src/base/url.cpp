#include "base/url.h"

#include <cstddef>
#include <limits>

#include "base/url_parser.h"

namespace base {
namespace {

bool has_tuple_origin(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one (overlong
// forms, surrogates and values beyond U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return len;
}

// The input as the parser reads it: without tabs and newlines, and with every byte that is not
// valid UTF-8 replaced by U+FFFD. Returns false when `s` needs no change (the common case), so
// that no copy is made.
bool clean_input(std::string_view s, std::string& out) {
  bool dirty = false;
  for (std::size_t i = 0; i < s.size() && !dirty; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\t' || c == '\n' || c == '\r') {
      dirty = true;
    } else if (c >= 0x80) {
      const std::size_t len = utf8_sequence_length(s.substr(i));
      if (len == 0) dirty = true;
      else i += len - 1;
    }
  }
  if (!dirty) return false;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    const std::size_t len = utf8_sequence_length(s.substr(i));
    if (len == 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, len));
      i += len - 1;
    }
  }
  return true;
}

}  // namespace

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out;
  out.reserve(scheme.size() + host.size() + 9);
  out += scheme;
  out += "://";
  out += host;
  if (port) {
    out.push_back(':');
    out += std::to_string(*port);
  }
  return out;
}

bool operator==(const Origin& a, const Origin& b) {
  if (a.opaque || b.opaque) return false;
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  // Components are stored as 32-bit offsets into the serialisation, which percent-encoding can
  // make up to three times as long as the input.
  if (input.size() > std::numeric_limits<std::uint32_t>::max() / 3 - 64) return std::nullopt;
  // A default-constructed Url is no URL at all; nothing resolves against it.
  if (base != nullptr && base->href_.empty()) base = nullptr;
  // Leading and trailing C0 controls and spaces are dropped.
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  const std::string_view trimmed = input.substr(begin, end - begin);
  std::string cleaned;
  if (clean_input(trimmed, cleaned)) return UrlParser::run(cleaned, base);
  return UrlParser::run(trimmed, base);
}

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

std::string_view Url::username() const {
  if (!has_host_) return {};
  return std::string_view(href_).substr(scheme_end_ + 3, username_end_ - (scheme_end_ + 3));
}

std::string_view Url::password() const {
  if (!has_host_ || username_end_ >= host_start_ || href_[username_end_] != ':') return {};
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::optional<std::string_view> Url::host() const {
  if (!has_host_) return std::nullopt;
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::optional<std::uint16_t> Url::port() const { return port_; }

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme());
}

std::string_view Url::path() const {
  std::size_t end = href_.size();
  if (query_start_) {
    end = *query_start_;
  } else if (fragment_start_) {
    end = *fragment_start_;
  }
  return std::string_view(href_).substr(path_start_, end - path_start_);
}

std::optional<std::string_view> Url::query() const {
  if (!query_start_) return std::nullopt;
  const std::size_t end = fragment_start_ ? *fragment_start_ : href_.size();
  return std::string_view(href_).substr(*query_start_ + 1, end - (*query_start_ + 1));
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_start_) return std::nullopt;
  return std::string_view(href_).substr(*fragment_start_ + 1);
}

bool Url::is_special() const {
  const std::string_view s = scheme();
  return has_tuple_origin(s) || s == "file";
}

Origin Url::origin() const {
  const std::string_view s = scheme();
  if (has_tuple_origin(s)) {
    Origin o;
    o.opaque = false;
    o.scheme = s;
    o.host = host().value_or("");
    o.port = port_;
    return o;
  }
  if (s == "blob") {
    // A blob: URL carries the URL of the document that made it; web origins pass through.
    if (auto inner = Url::parse(path())) {
      const std::string_view inner_scheme = inner->scheme();
      if (inner_scheme == "http" || inner_scheme == "https") return inner->origin();
    }
  }
  return Origin{};
}

bool same_origin(const Url& a, const Url& b) {
  if (has_tuple_origin(a.scheme()) && has_tuple_origin(b.scheme())) {
    // The common case, compared without building the origins.
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
  }
  return a.origin() == b.origin();
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace base
