/*
 * Turns one prepared URL string, with an optional base URL, into a Url. run() builds a parser,
 * parse() walks the input with a state machine that fills the component members, and build() joins
 * those members into one string and records where each part begins. A state that leaves its byte
 * to the next state steps p back, because the loop always adds one afterwards. build() relies on
 * parse() having returned true, since a failed parse leaves the members half filled.
 */
#include "base/url_parser.h"

#include <cstddef>

#include "base/url_encode.h"
#include "base/url_host.h"

namespace base {
namespace {

using url_detail::append_encoded;
using url_detail::ascii_lower;
using url_detail::EncodeSet;
using url_detail::is_ascii_alpha;
using url_detail::is_ascii_digit;

// Lies outside 0 to 255, the range at() returns for real bytes, so no input byte can be mistaken
// for the end.
constexpr int kEof = -1;

// Each loop turn runs one state on one byte or one run of bytes. The end of input is handed to the
// states as kEof, so that the last component is closed by the same code as the others.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// The comparison is exact, so the scheme must already be in lower case; the Scheme state lowers it
// while reading.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// "c:" or "c|".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Meant for paths that are already written: the Path state turns a leading "c|" into "c:", so the
// colon form is enough here.
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The letter must fill its whole segment: "c:", "c:/x" and "c|?q" pass, while "c:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Lowers only a, so b must be given in lower case.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != b[i]) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }

// The length picks the possible spellings, as each encoded dot takes three bytes instead of one:
// 2, 4 or 6 in total.
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "..";
    case 4: return equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.");
    case 6: return equals_ignore_case(s, "%2e%2e");
    default: return false;
  }
}

// The first segment of a non-opaque serialised path ("/c:/x" gives "c:").
std::string_view first_segment(std::string_view path) {
  // substr(1) would throw on an empty path.
  if (path.empty()) return {};
  const std::size_t next = path.find('/', 1);
  return path.substr(1, next == std::string_view::npos ? std::string_view::npos : next - 1);
}

}  // namespace

// Returns nullopt when the input is no valid URL. The parser keeps a view of input and the base
// pointer, so both must stay alive until this returns.
std::optional<Url> UrlParser::run(std::string_view input, const Url* base) {
  UrlParser parser(input, base);
  if (!parser.parse()) return std::nullopt;
  return parser.build();
}

// Removes the last segment, so "/a/b" becomes "/a" and "/a" becomes "". A non-empty path here
// begins with '/', so rfind finds one. In a file URL a lone drive letter such as "/c:" stays,
// which keeps ".." from climbing above the drive.
void UrlParser::shorten_path() {
  if (path_.empty()) return;
  const std::size_t last = path_.rfind('/');
  if (is_file_ && last == 0 && is_normalized_windows_drive_letter(std::string_view(path_).substr(1))) {
    return;
  }
  path_.resize(last);
}

// The base's fragment is not taken over, as a reference never inherits it.
void UrlParser::copy_base_path_and_query() {
  path_ = base_->path();
  if (auto q = base_->query()) {
    has_query_ = true;
    query_ = *q;
  }
}

// The port can be copied unchanged because the callers have also taken the base's scheme, so a
// default port left out there is still the default here.
void UrlParser::copy_base_authority() {
  username_ = base_->username();
  password_ = base_->password();
  has_host_ = base_->has_host_;
  if (has_host_) host_ = *base_->host();
  port_ = base_->port_;
}

// Returns false as soon as the input proves invalid.
bool UrlParser::parse() {
  State state = State::SchemeStart;
  // Raw or encoded text of the component being read. A state empties it before leaving, with two
  // exceptions: SchemeStart passes its first letter to Scheme, and FileHost passes a drive letter
  // to Path.
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  std::uint32_t port_value = 0;
  bool port_digits = false;

  // Signed, because p drops to -1 when a state rewinds to the first byte.
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(in_.size());
  auto at = [&](std::ptrdiff_t i) -> int {
    // Without the cast to unsigned char, byte 0xFF could come out as -1 and look like kEof.
    return (i >= 0 && i < n) ? static_cast<unsigned char>(in_[std::size_t(i)]) : kEof;
  };
  auto rest = [&](std::ptrdiff_t i) { return i < n ? in_.substr(std::size_t(i)) : std::string_view(); };
  // Most bytes of a URL need no decision of their own: the states below take each run of them
  // whole. `plain` says which bytes belong to the run; returns the run's length.
  auto run_from = [&](std::ptrdiff_t from, auto plain) {
    std::ptrdiff_t j = from;
    while (j < n && plain(static_cast<unsigned char>(in_[std::size_t(j)]))) ++j;
    return j - from;
  };
  auto take = [&](std::string& out, std::ptrdiff_t from, std::ptrdiff_t len) {
    out.append(in_.data() + from, std::size_t(len));
  };

  // The header has no end condition because the body must also run at p == n, where c is kEof. A
  // state that steps back there gives the next state its own turn with kEof.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(char(c)));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if ((is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(ascii_lower(char(c)));
        } else if (c == ':') {
          scheme_.swap(buffer);
          buffer.clear();
          special_ = is_special_scheme(scheme_);
          is_file_ = scheme_ == "file";
          if (is_file_) {
            state = State::File;
          } else if (special_ && base_ != nullptr && base_->scheme() == scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special_) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over as a reference.
          buffer.clear();
          state = State::NoScheme;
          // The loop's ++p makes this 0, so the whole input is read again, this time without a
          // scheme.
          p = -1;
        }
        break;

      case State::NoScheme:
        // An opaque path has no segments to resolve against, so such a base accepts nothing but a
        // reference that starts with '#'.
        if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return false;
        if (base_->opaque_path_) {
          scheme_ = base_->scheme();
          special_ = is_special_scheme(scheme_);
          is_file_ = scheme_ == "file";
          copy_base_path_and_query();
          opaque_path_ = true;
          start_fragment();
          state = State::Fragment;
        } else if (base_->scheme() != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        scheme_ = base_->scheme();
        special_ = is_special_scheme(scheme_);
        // A file base is sent to the File state instead, so the scheme taken over here is not
        // "file".
        is_file_ = false;
        if (c == '/' || (special_ && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // An empty reference stops after these copies and yields the base without its fragment.
          // "?x" keeps the path and replaces the query.
          copy_base_authority();
          copy_base_path_and_query();
          if (c == '?') {
            has_query_ = true;
            query_.clear();
            state = State::Query;
          } else if (c == '#') {
            start_fragment();
            state = State::Fragment;
          } else if (c != kEof) {
            has_query_ = false;
            query_.clear();
            // A relative path replaces the base's last segment: "c" against "/a/b" leaves "/a",
            // and the Path state then makes it "/a/c".
            shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special_ && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // One slash means a path from the root: the authority comes from the base, while its
          // path and query are not copied.
          copy_base_authority();
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        // An '@' proves that the buffered text was user info. If another '@' follows, the earlier
        // one was part of it and is written as %40: "a@b@h" gives the username "a%40b" and the
        // host "h".
        if (c == '@') {
          std::string& first = password_token_seen ? password_ : username_;
          if (at_sign_seen) first += "%40";
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first colon of the user info separates name and password; later ones go
            // into the password.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? password_ : username_, static_cast<unsigned char>(ch),
                           EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return false;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          const auto len = run_from(p, [&](unsigned char ch) {
            return ch != '@' && ch != '/' && ch != '?' && ch != '#' && !(special_ && ch == '\\');
          });
          take(buffer, p, len);
          // The run includes the byte at p, so len is at least 1, and the loop's ++p lands on the
          // byte that stopped the run.
          p += len - 1;
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return false;
          if (!url_detail::parse_host(buffer, !special_, host_)) return false;
          has_host_ = true;
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          // Step back so that PathStart sees the byte that ended the host.
          --p;
          if (special_ && buffer.empty()) return false;
          if (!url_detail::parse_host(buffer, !special_, host_)) return false;
          has_host_ = true;
          buffer.clear();
          state = State::PathStart;
        } else {
          // The run below stops at brackets and colons, so each of them passes through here or the
          // colon test and the flag stays right.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(char(c));
          const auto len = run_from(p + 1, [&](unsigned char ch) {
            return ch != ':' && ch != '[' && ch != ']' && ch != '/' && ch != '?' && ch != '#' &&
                   !(special_ && ch == '\\');
          });
          take(buffer, p + 1, len);
          p += len;
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          port_digits = true;
          port_value = port_value * 10 + std::uint32_t(c - '0');
          // Checking after each digit keeps the value small enough never to overflow, however many
          // digits follow. Leading zeros are harmless: "0080" is 80.
          if (port_value > 65535) return false;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          // "h:" without digits leaves port_ unset, and so does the scheme's default port, so both
          // spellings serialise like a URL with no port.
          if (port_digits) {
            const auto value = static_cast<std::uint16_t>(port_value);
            if (default_port(scheme_) != value) port_ = value;
          }
          state = State::PathStart;
          --p;
        } else {
          return false;
        }
        break;

      case State::File:
        scheme_ = "file";
        special_ = true;
        is_file_ = true;
        has_host_ = true;
        host_.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme() == "file") {
          has_host_ = base_->has_host_;
          if (has_host_) host_ = *base_->host();
          copy_base_path_and_query();
          if (c == '?') {
            has_query_ = true;
            query_.clear();
            state = State::Query;
          } else if (c == '#') {
            start_fragment();
            state = State::Fragment;
          } else if (c != kEof) {
            has_query_ = false;
            query_.clear();
            // A reference with its own drive letter, such as "d|/x", discards the base path
            // entirely; otherwise only the last segment goes.
            if (!starts_with_windows_drive_letter(rest(p))) {
              shorten_path();
            } else {
              path_.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_ != nullptr && base_->scheme() == "file") {
            has_host_ = base_->has_host_;
            host_ = base_->host().value_or("");
            const std::string_view base_first = first_segment(base_->path());
            // A rooted path stays on the base's drive: "/x" against "/c:/a" gives "/c:/x".
            if (!starts_with_windows_drive_letter(rest(p)) &&
                is_normalized_windows_drive_letter(base_first)) {
              path_.push_back('/');
              path_ += base_first;
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://c:/" is a drive letter, not a host; the buffer becomes the first segment.
            state = State::Path;
          } else if (buffer.empty()) {
            has_host_ = true;
            host_.clear();
            state = State::PathStart;
          } else {
            host_.clear();
            if (!url_detail::parse_host(buffer, false, host_)) return false;
            if (host_ == "localhost") host_.clear();
            has_host_ = true;
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(char(c));
        }
        break;

      case State::PathStart:
        if (special_) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          start_query();
          state = State::Query;
        } else if (c == '#') {
          start_fragment();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special_ && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path();
            // When no slash follows, the path must still end in one: "/a/b/.." gives "/a/". When
            // one follows, the next segment writes it.
            if (!slash) path_.push_back('/');
          } else if (is_single_dot(buffer)) {
            if (!slash) path_.push_back('/');
          } else {
            // Stored with a colon so that shorten_path recognises the drive.
            if (is_file_ && path_.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            // An empty buffer is written too, which keeps the empty segment in "/a//b" and the
            // trailing slash in "/a/".
            path_.push_back('/');
            path_ += buffer;
          }
          buffer.clear();
          if (c == '?') {
            start_query();
            state = State::Query;
          } else if (c == '#') {
            start_fragment();
            state = State::Fragment;
          }
        } else {
          // The byte at p goes through the encoder, and the run after it needs no encoding and is
          // copied whole. The other text states below work the same way.
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
          const auto len = run_from(p + 1, [&](unsigned char ch) {
            return ch != '/' && ch != '?' && ch != '#' && !(special_ && ch == '\\') &&
                   !url_detail::in_encode_set(ch, EncodeSet::Path);
          });
          take(buffer, p + 1, len);
          p += len;
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          start_query();
          state = State::Query;
        } else if (c == '#') {
          start_fragment();
          state = State::Fragment;
        } else if (c != kEof) {
          // Opaque text goes straight to path_, so dots and slashes in it have no special meaning.
          append_encoded(path_, static_cast<unsigned char>(c), EncodeSet::C0Control);
          const auto len = run_from(p + 1, [&](unsigned char ch) {
            return ch != '?' && ch != '#' && !url_detail::in_encode_set(ch, EncodeSet::C0Control);
          });
          take(path_, p + 1, len);
          p += len;
        }
        break;

      case State::Query:
        if (c == '#') {
          start_fragment();
          state = State::Fragment;
        } else if (c != kEof) {
          const EncodeSet set = special_ ? EncodeSet::SpecialQuery : EncodeSet::Query;
          append_encoded(query_, static_cast<unsigned char>(c), set);
          const auto len = run_from(
              p + 1, [&](unsigned char ch) { return ch != '#' && !url_detail::in_encode_set(ch, set); });
          take(query_, p + 1, len);
          p += len;
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          append_encoded(fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
          const auto len = run_from(
              p + 1, [&](unsigned char ch) { return !url_detail::in_encode_set(ch, EncodeSet::Fragment); });
          take(fragment_, p + 1, len);
          p += len;
        }
        break;
    }
    // A state that stepped back at the end leaves p at n - 1, so the loop goes on until a state
    // accepts kEof.
    if (p >= n) break;
  }
  return true;
}

// The parts are appended in URL order, and each offset is taken from the string's size at that
// moment, so moving an append means moving its offset too.
Url UrlParser::build() const {
  Url url;
  std::string& h = url.href_;
  // With a host, the separators and a five-digit port take at most 13 bytes, so 16 spare bytes
  // avoid a reallocation.
  h.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() + path_.size() +
            query_.size() + fragment_.size() + 16);
  h += scheme_;
  url.scheme_end_ = static_cast<std::uint32_t>(h.size());
  h.push_back(':');
  url.has_host_ = has_host_;
  if (has_host_) {
    h += "//";
    h += username_;
    url.username_end_ = static_cast<std::uint32_t>(h.size());
    if (!password_.empty()) {
      h.push_back(':');
      h += password_;
    }
    if (!username_.empty() || !password_.empty()) h.push_back('@');
    url.host_start_ = static_cast<std::uint32_t>(h.size());
    h += host_;
    url.host_end_ = static_cast<std::uint32_t>(h.size());
    if (port_) {
      h.push_back(':');
      h += std::to_string(*port_);
    }
  } else {
    // Three equal offsets make the user name and host ranges empty.
    url.username_end_ = url.host_start_ = url.host_end_ = static_cast<std::uint32_t>(h.size());
    // Without a host, a path starting with an empty segment would read back as a host.
    if (!opaque_path_ && path_.size() >= 2 && path_[0] == '/' && path_[1] == '/') h += "/.";
  }
  url.port_ = port_;
  url.path_start_ = static_cast<std::uint32_t>(h.size());
  h += path_;
  url.opaque_path_ = opaque_path_;
  if (has_query_) {
    // The offset is that of the '?' itself, not of the text after it; the fragment's offset
    // likewise points at its '#'.
    url.query_start_ = static_cast<std::uint32_t>(h.size());
    h.push_back('?');
    h += query_;
  }
  if (has_fragment_) {
    url.fragment_start_ = static_cast<std::uint32_t>(h.size());
    h.push_back('#');
    h += fragment_;
  }
  return url;
}

}  // namespace base
