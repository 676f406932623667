/*
 * Compiles URL pattern strings and tests URLs against them, one component at a time. The text is
 * tokenized leniently and ConstructorParser cuts it into one raw pattern per component;
 * UrlPatternBuilder then tokenizes each of those strictly, canonicalises its fixed text and stores
 * a list of fixed texts and wildcards. The protocol has to be compiled before the path, because it
 * decides how the path is encoded. A URL passes when each component matches its own list. Literal
 * text and "*" are supported, while named groups, regular expressions, braces and modifiers end in
 * an error.
 */
#include "base/urlpattern.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

namespace base {

namespace {

using Component = UrlPattern::Component;

// ---- tokens ---------------------------------------------------------------------------------

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

// The value leaves out the syntax around it: a Name has no colon, a Regexp no outer parentheses,
// an EscapedChar no backslash. Use index to get back to the original spelling.
struct Token {
  TokenType type;
  std::size_t index;  // where the token starts in the input
  std::string value;
};

// The cast matters where char is signed, since bytes from 0x80 up would be negative and pass the
// test.
bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Name code points. Non-ASCII bytes are taken as part of a name: names are refused anyway, and a
// pattern with non-ASCII text never compiles here.
bool is_name_code_point(char c, bool first) {
  if (!is_ascii(c)) return true;
  if (is_alpha(c) || c == '$' || c == '_') return true;
  // A name cannot start with a digit, so the colon in "h:8080" is not read as the start of a named
  // group.
  return !first && is_digit(c);
}

// Splits pattern text into tokens. `lenient`: a tokenizing error becomes an invalid-char token
// (the constructor-string parser); otherwise it fails (component patterns).
std::optional<std::vector<Token>> tokenize(std::string_view input, bool lenient) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  // Returns false when the caller must give up. In lenient mode it records the single byte at `at`
  // and goes on from `next`, so nothing after that byte is lost.
  auto error = [&](std::size_t at, std::size_t next) -> bool {
    if (!lenient) return false;
    tokens.push_back({TokenType::InvalidChar, at, std::string(input.substr(at, 1))});
    i = next;
    return true;
  };
  while (i < input.size()) {
    char c = input[i];
    if (c == '*') { tokens.push_back({TokenType::Asterisk, i, "*"}); ++i; continue; }
    if (c == '+' || c == '?') { tokens.push_back({TokenType::OtherModifier, i, std::string(1, c)}); ++i; continue; }
    if (c == '\\') {
      // A backslash at the very end has nothing to escape.
      if (i + 1 == input.size()) {
        if (!error(i, i + 1)) return std::nullopt;
        continue;
      }
      tokens.push_back({TokenType::EscapedChar, i, std::string(1, input[i + 1])});
      i += 2;
      continue;
    }
    if (c == '{') { tokens.push_back({TokenType::Open, i, "{"}); ++i; continue; }
    if (c == '}') { tokens.push_back({TokenType::Close, i, "}"}); ++i; continue; }
    if (c == ':') {
      std::size_t start = i + 1, pos = start;
      while (pos < input.size() && is_name_code_point(input[pos], pos == start)) ++pos;
      if (pos == start) {
        if (!error(i, i + 1)) return std::nullopt;
        continue;
      }
      tokens.push_back({TokenType::Name, i, std::string(input.substr(start, pos - start))});
      i = pos;
      continue;
    }
    if (c == '(') {
      // A regular-expression group: only its extent matters here, groups are refused later.
      int depth = 1;
      std::size_t start = i + 1, pos = start;
      bool bad = false;
      while (pos < input.size()) {
        char r = input[pos];
        // A group must be ASCII and may not begin with '?'.
        if (!is_ascii(r) || (pos == start && r == '?')) { bad = true; break; }
        if (r == '\\') {
          if (pos + 1 == input.size() || !is_ascii(input[pos + 1])) { bad = true; break; }
          pos += 2;
          continue;
        }
        if (r == ')') {
          if (--depth == 0) { ++pos; break; }
        } else if (r == '(') {
          ++depth;
          // Nested groups must start with "(?", so plain capturing parentheses inside a group are
          // refused.
          if (pos + 1 == input.size() || input[pos + 1] != '?') { bad = true; break; }
        }
        ++pos;
      }
      // After a proper close pos is one past the ')', so pos - start - 1 is the length of the
      // content: "(ab)" gives 4 - 1 - 1 = 2, and "()" gives 0 and is refused. The depth test comes
      // first because an unclosed "(" would make the subtraction wrap.
      if (bad || depth != 0 || pos - start - 1 == 0) {
        if (!error(i, i + 1)) return std::nullopt;
        continue;
      }
      tokens.push_back({TokenType::Regexp, i, std::string(input.substr(start, pos - start - 1))});
      i = pos;
      continue;
    }
    tokens.push_back({TokenType::Char, i, std::string(1, c)});
    ++i;
  }
  // The list always ends with End and is never empty; later code peeks one token ahead relying on
  // this.
  tokens.push_back({TokenType::End, input.size(), ""});
  return tokens;
}

// ---- the constructor string ---------------------------------------------------------------

enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

constexpr std::string_view kSpecialSchemes[] = {"ftp", "file", "http", "https", "ws", "wss"};

bool is_special_scheme(std::string_view s) {
  return std::find(std::begin(kSpecialSchemes), std::end(kSpecialSchemes), s) != std::end(kSpecialSchemes);
}

// Init, Authority and Done hold no component text of their own, so change_state stores nothing
// when leaving them.
std::optional<Component> component_of(State s) {
  switch (s) {
    case State::Protocol: return Component::Protocol;
    case State::Username: return Component::Username;
    case State::Password: return Component::Password;
    case State::Hostname: return Component::Hostname;
    case State::Port: return Component::Port;
    case State::Pathname: return Component::Pathname;
    case State::Search: return Component::Search;
    case State::Hash: return Component::Hash;
    default: return std::nullopt;
  }
}

using ComponentTexts = std::array<std::optional<std::string>, UrlPattern::kComponents>;

class ConstructorParser {
 public:
  ConstructorParser(std::string_view input, std::vector<Token> tokens)
      : input_(input), tokens_(std::move(tokens)) {}

  // Splits the text into the components' pattern strings. `protocol_is_special` is asked, once
  // the protocol is known, whether it matches one of the special schemes.
  template <class SpecialTest>
  Result<ComponentTexts> parse(SpecialTest protocol_is_special) {
    while (index_ < tokens_.size()) {
      // Reset on each turn, because the state changes set it to 0 to keep the cursor on the token
      // they chose.
      increment_ = 1;
      if (tokens_[index_].type == TokenType::End) {
        if (state_ == State::Init) {
          // No protocol: a relative pattern. Without a base URL it cannot be completed.
          return err("a URL pattern without a protocol needs a base URL");
        }
        // The text ended without '@', '/', '?' or '#', so everything since the authority began is
        // the host and is read again as such.
        if (state_ == State::Authority) {
          rewind_and_set(State::Hostname);
          index_ += increment_;
          continue;
        }
        // Leaving the last state stores its component, which runs to the end of the text.
        change_state(State::Done, 0);
        break;
      }
      // Separators inside braces belong to the group's text, so nothing but brace tokens is looked
      // at until the group closes.
      if (tokens_[index_].type == TokenType::Open) {
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (tokens_[index_].type == TokenType::Close) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      switch (state_) {
        case State::Init:
          // Init merely searches for the colon that proves there is a protocol, then rewinds so
          // that Protocol reads it from the start.
          if (is_non_special(index_, ":")) {
            // A protocol: every other component starts out empty.
            for (std::size_t c = 0; c < UrlPattern::kComponents; ++c) result_[c] = "";
            rewind_and_set(State::Protocol);
          }
          break;
        case State::Protocol:
          if (is_non_special(index_, ":")) {
            // The protocol may itself be a pattern, so the caller compiles it and can fail here.
            auto special = protocol_is_special(component_string());
            if (!special.ok()) return std::move(special).take_error();
            special_ = *special;
            // A default that is overwritten if the pattern has a path of its own.
            if (special_) set(Component::Pathname, "/");
            State next = State::Pathname;
            std::size_t skip = 1;
            // The three skipped tokens are the colon and two slashes. A special protocol has an
            // authority even without the slashes, while "data:x" goes straight to the path.
            if (is_non_special(index_ + 1, "/") && is_non_special(index_ + 2, "/")) {
              next = State::Authority;
              skip = 3;
            } else if (special_) {
              next = State::Authority;
            }
            change_state(next, skip);
          }
          break;
        case State::Authority:
          // An '@' shows that there is user info, so go back and read the user name. A path,
          // search or hash separator that comes first shows there is none.
          if (is_non_special(index_, "@")) {
            rewind_and_set(State::Username);
          } else if (is_non_special(index_, "/") || is_search_prefix() || is_non_special(index_, "#")) {
            rewind_and_set(State::Hostname);
          }
          break;
        case State::Username:
          // The separator itself is skipped, so it is in neither component.
          if (is_non_special(index_, ":")) change_state(State::Password, 1);
          else if (is_non_special(index_, "@")) change_state(State::Hostname, 1);
          break;
        case State::Password:
          if (is_non_special(index_, "@")) change_state(State::Hostname, 1);
          break;
        case State::Hostname:
          // Counts brackets so that the colons of an IPv6 address do not start a port.
          if (is_non_special(index_, "[")) ++ipv6_depth_;
          else if (is_non_special(index_, "]")) --ipv6_depth_;
          else if (is_non_special(index_, ":") && ipv6_depth_ == 0) change_state(State::Port, 1);
          else if (is_non_special(index_, "/")) change_state(State::Pathname, 0);
          else if (is_search_prefix()) change_state(State::Search, 1);
          else if (is_non_special(index_, "#")) change_state(State::Hash, 1);
          break;
        case State::Port:
          // A skip of 0 keeps the '/' as the first character of the pathname. The '?' and '#' are
          // skipped, as search and hash are stored without them.
          if (is_non_special(index_, "/")) change_state(State::Pathname, 0);
          else if (is_search_prefix()) change_state(State::Search, 1);
          else if (is_non_special(index_, "#")) change_state(State::Hash, 1);
          break;
        case State::Pathname:
          if (is_search_prefix()) change_state(State::Search, 1);
          else if (is_non_special(index_, "#")) change_state(State::Hash, 1);
          break;
        case State::Search:
          if (is_non_special(index_, "#")) change_state(State::Hash, 1);
          break;
        case State::Hash:
        case State::Done:
          break;
      }
      // Adds 0 after a state change, since the cursor already stands on the first token the new
      // state must see.
      index_ += increment_;
    }
    return result_;
  }

 private:
  // Peeking past the end gives the End token, whose empty value matches no separator.
  const Token& safe_token(std::size_t i) const { return i < tokens_.size() ? tokens_[i] : tokens_.back(); }

  // Tells a literal character from pattern syntax with the same text. Escaped and invalid
  // characters count as literal, so "\?" can begin a search where a bare '?' would be a modifier.
  bool is_non_special(std::size_t i, std::string_view value) const {
    const Token& t = safe_token(i);
    if (t.value != value) return false;
    return t.type == TokenType::Char || t.type == TokenType::EscapedChar || t.type == TokenType::InvalidChar;
  }

  bool is_search_prefix() const {
    if (is_non_special(index_, "?")) return true;
    if (tokens_[index_].value != "?") return false;
    if (index_ == 0) return true;
    auto previous = safe_token(index_ - 1).type;
    return !(previous == TokenType::Name || previous == TokenType::Regexp || previous == TokenType::Close ||
             previous == TokenType::Asterisk);
  }

  // Cuts from the original text instead of joining token values, so backslashes and braces survive
  // for the second, strict tokenizing.
  std::string component_string() const {
    std::size_t start = safe_token(component_start_).index;
    std::size_t end = tokens_[index_].index;
    return std::string(input_.substr(start, end - start));
  }

  void set(Component c, std::string value) { result_[static_cast<std::size_t>(c)] = std::move(value); }

  // The text must be stored first, because component_string reads from component_start_ to index_
  // and both change below.
  void change_state(State next, std::size_t skip) {
    if (auto c = component_of(state_)) set(*c, component_string());
    state_ = next;
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
  }

  // Stores nothing and leaves component_start_ alone, so the new state covers the same tokens from
  // their beginning.
  void rewind_and_set(State next) {
    index_ = component_start_;
    increment_ = 0;
    state_ = next;
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  ComponentTexts result_;
  std::size_t component_start_ = 0;
  std::size_t index_ = 0;
  std::size_t increment_ = 1;
  int group_depth_ = 0;
  int ipv6_depth_ = 0;
  bool special_ = false;
  State state_ = State::Init;
};

// ---- canonicalising fixed text --------------------------------------------------------------

using Encoder = Result<std::string> (*)(std::string_view);

constexpr char kHex[] = "0123456789ABCDEF";

// Hex digits are in upper case, so a space becomes "%20" and 0x7F becomes "%7F". Matching compares
// bytes, so the case must agree with the URL's own spelling.
void percent_encode(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Takes in everything from 0x7F up, so each byte of a non-ASCII UTF-8 character is encoded
// separately.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7e; }
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
// The sets build on each other: the path set contains the query set, and the user info set
// contains the path set, so a change to one reaches those above it.
bool in_path_set(unsigned char c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

// The set is a template argument, so each instance has the plain signature Encoder needs. A '%' is
// in none of the sets, so text that is already encoded, such as "%20", passes through unchanged.
template <bool (*InSet)(unsigned char)>
std::string encode_with(std::string_view value) {
  std::string out;
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (InSet(c)) percent_encode(out, c);
    else out += ch;
  }
  return out;
}

// Empty text is accepted because encoders are also called for a wildcard's empty prefix. Letters
// are lowered, so "HTTP" matches a parsed URL's "http".
Result<std::string> canonical_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  if (!is_alpha(value[0])) return err("invalid protocol in URL pattern");
  std::string out;
  for (char c : value) {
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return err("invalid protocol in URL pattern");
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

Result<std::string> canonical_userinfo(std::string_view value) { return encode_with<in_userinfo_set>(value); }

// Checks single characters, not whole labels, since the text may be just a piece of a host next to
// a wildcard.
Result<std::string> canonical_hostname(std::string_view value) {
  std::string out;
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (!is_ascii(c)) return err("URL patterns with non-ASCII hosts are not supported");
    // Forbidden domain code points.
    if (u <= 0x20 || u == 0x7f || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) {
      return err("invalid hostname in URL pattern");
    }
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

// Checks the characters and lowers them, without testing that they form a complete address.
Result<std::string> canonical_ipv6_hostname(std::string_view value) {
  std::string out;
  for (char c : value) {
    bool hex = is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') return err("invalid IPv6 hostname in URL pattern");
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

// Rewrites the number without leading zeros, so "0080" matches port 80. Empty text stands for no
// port.
Result<std::string> canonical_port(std::string_view value) {
  if (value.empty()) return std::string();
  if (!std::all_of(value.begin(), value.end(), is_digit)) return err("invalid port in URL pattern");
  unsigned long port = 0;
  // A number too large for the type is reported in ec, while one that fits but exceeds 65535 is
  // caught by the last test.
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
  if (ec != std::errc() || end != value.data() + value.size() || port > 65535) {
    return err("invalid port in URL pattern");
  }
  return std::to_string(port);
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  if (s.size() == 4) {
    // The encoded dot may come second, as in ".%2e", or first, as in "%2e.".
    return s[0] == '.' ? is_single_dot(s.substr(1)) : is_single_dot(s.substr(0, 3)) && s[3] == '.';
  }
  if (s.size() == 6) return is_single_dot(s.substr(0, 3)) && is_single_dot(s.substr(3));
  return false;
}

// A hierarchical path's fixed text, as the URL parser's path state writes it: dot segments
// resolved, code points of the path set percent-encoded. Text that does not begin with "/" is
// canonicalised as if it did and comes back without the stand-in start.
Result<std::string> canonical_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  bool leading_slash = value[0] == '/';
  std::string input = leading_slash ? std::string(value) : "/-" + std::string(value);
  std::vector<std::string> segments;
  std::string buffer;
  // Starts after the leading slash and runs one past the last byte, so that the end closes the
  // final segment just as a '/' would.
  for (std::size_t i = 1; i <= input.size(); ++i) {
    bool end = i == input.size();
    if (end || input[i] == '/') {
      if (is_double_dot(buffer)) {
        if (!segments.empty()) segments.pop_back();
        // A dot segment at the end leaves an empty segment, which is written as a trailing slash:
        // "/a/b/.." gives "/a/".
        if (end) segments.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (end) segments.emplace_back();
      } else {
        segments.push_back(buffer);
      }
      buffer.clear();
    } else {
      auto c = static_cast<unsigned char>(input[i]);
      if (in_path_set(c)) percent_encode(buffer, c);
      else buffer += input[i];
    }
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  if (!leading_slash) out.erase(0, 2);
  return out;
}

// Opaque paths have no segments, so dots stay as they are and only control and non-ASCII bytes are
// encoded.
Result<std::string> canonical_opaque_pathname(std::string_view value) { return encode_with<in_c0_control_set>(value); }
Result<std::string> canonical_search(std::string_view value) { return encode_with<in_query_set>(value); }
Result<std::string> canonical_hash(std::string_view value) { return encode_with<in_fragment_set>(value); }

// ---- component patterns ---------------------------------------------------------------------

// A parsed component: fixed texts and full wildcards (a wildcard may carry a prefix, the
// path's "/" before it).
struct PatternPart {
  bool wildcard = false;
  std::string value;   // fixed text
  std::string prefix;  // wildcard only
};

// The escaped text reads back as the same literal: "a+b" becomes "a\+b".
std::string escape_pattern(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Parses one component's pattern string with its encoder. `prefix_char` is "/" for paths.
Result<std::vector<PatternPart>> parse_component(std::string_view pattern, Encoder encode, std::string_view prefix_char) {
  auto tokens = tokenize(pattern, false);
  if (!tokens) return err("invalid URL pattern: " + std::string(pattern));
  std::vector<PatternPart> parts;
  // Collects neighbouring literal characters so that the encoder sees a whole run at once. Ports
  // and dot segments cannot be judged one character at a time.
  std::string pending;
  // Turns the collected text into a fixed part. Nothing is added when there is no text or when it
  // encodes to nothing.
  auto flush = [&]() -> Result<void> {
    if (pending.empty()) return {};
    auto encoded = encode(pending);
    if (!encoded.ok()) return std::move(encoded).take_error();
    pending.clear();
    if (!encoded->empty()) parts.push_back({false, std::move(*encoded), {}});
    return {};
  };
  const auto& list = *tokens;
  std::size_t i = 0;
  auto unsupported = [&](std::string_view what) {
    return err("URL patterns with " + std::string(what) + " are not supported: " + std::string(pattern));
  };
  while (i < list.size()) {
    const Token& t = list[i];
    if (t.type == TokenType::Name) return unsupported("named groups");
    if (t.type == TokenType::Regexp) return unsupported("regular-expression groups");
    if (t.type == TokenType::Open || t.type == TokenType::Close) return unsupported("groups");
    if (t.type == TokenType::OtherModifier) return unsupported("modifiers");
    if (t.type == TokenType::Char && i + 1 < list.size() &&
        (list[i + 1].type == TokenType::Name || list[i + 1].type == TokenType::Regexp)) {
      ++i;
      continue;  // refused on the next round
    }
    // Reading list[i + 1] stays in bounds because a Char is never last; End follows it. An escaped
    // character is not taken as a prefix and stays in the fixed text.
    if (t.type == TokenType::Asterisk || (t.type == TokenType::Char && list[i + 1].type == TokenType::Asterisk)) {
      std::string prefix;
      if (t.type == TokenType::Char) {
        prefix = t.value;
        ++i;
      }
      if (!prefix.empty() && prefix != prefix_char) {
        pending += prefix;
        prefix.clear();
      }
      // The text before the wildcard must become a part first, or the parts would be out of order.
      if (auto r = flush(); !r.ok()) return std::move(r).take_error();
      ++i;  // the asterisk
      // A second asterisk directly after the first counts as a modifier, so "**" is refused.
      if (list[i].type == TokenType::OtherModifier || list[i].type == TokenType::Asterisk) {
        return unsupported("modifiers");
      }
      auto encoded_prefix = encode(prefix);
      if (!encoded_prefix.ok()) return std::move(encoded_prefix).take_error();
      parts.push_back({true, {}, std::move(*encoded_prefix)});
      continue;
    }
    if (t.type == TokenType::Char || t.type == TokenType::EscapedChar) {
      pending += t.value;
      ++i;
      continue;
    }
    // The end of the pattern closes the last run of text.
    if (auto r = flush(); !r.ok()) return std::move(r).take_error();
    if (t.type != TokenType::End) return err("invalid URL pattern: " + std::string(pattern));
    break;
  }
  return parts;
}

// The canonical pattern string of a parsed component.
std::string pattern_string(const std::vector<PatternPart>& parts, std::string_view prefix_char) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& part = parts[i];
    if (!part.wildcard) {
      out += escape_pattern(part.value);
      continue;
    }
    bool grouping = !part.prefix.empty() && part.prefix != prefix_char;
    if (!grouping && part.prefix.empty() && i > 0 && !parts[i - 1].wildcard && !prefix_char.empty() &&
        parts[i - 1].value.ends_with(prefix_char)) {
      grouping = true;
    }
    if (grouping) out += '{';
    out += escape_pattern(part.prefix);
    // An asterisk right after another wildcard would read as a modifier, so it is written as
    // "(.*)" instead.
    bool plain = i == 0 || !parts[i - 1].wildcard || grouping || !part.prefix.empty();
    out += plain ? "*" : "(.*)";
    if (grouping) out += '}';
  }
  return out;
}

// Brings the parts into the form matches() works on. Prefixes become ordinary text, neighbouring
// texts are joined and neighbouring wildcards merged, so the two kinds alternate: "/a" and a
// wildcard with prefix "/" become "/a/" and a wildcard.
std::vector<std::pair<bool, std::string>> flatten(const std::vector<PatternPart>& parts) {
  std::vector<std::pair<bool, std::string>> out;  // (wildcard, text)
  auto add_text = [&](const std::string& s) {
    if (s.empty()) return;
    if (!out.empty() && !out.back().first) out.back().second += s;
    else out.emplace_back(false, s);
  };
  for (const auto& p : parts) {
    if (p.wildcard) {
      add_text(p.prefix);
      if (out.empty() || !out.back().first) out.emplace_back(true, "");
    } else {
      add_text(p.value);
    }
  }
  return out;
}

}  // namespace

// Builds the compiled form; a friend of UrlPattern.
struct UrlPatternBuilder {
  static Result<UrlPattern::Part> compile(std::string_view pattern, Encoder encode, std::string_view prefix_char) {
    auto parts = parse_component(pattern, encode, prefix_char);
    if (!parts.ok()) return std::move(parts).take_error();
    UrlPattern::Part part;
    part.pattern = pattern_string(*parts, prefix_char);
    // The list returned by flatten lives until the loop ends, so its texts can be moved out.
    for (auto& [wildcard, text] : flatten(*parts)) part.segments.push_back({wildcard, std::move(text)});
    return part;
  }

  // Splits the text, fills in defaults, then compiles the components one after another. The first
  // error ends the build, so a half-filled pattern is never returned.
  static Result<UrlPattern> build(std::string_view text, bool complete_missing) {
    auto tokens = tokenize(text, true);
    if (!tokens) return err("invalid URL pattern: " + std::string(text));
    ConstructorParser parser(text, std::move(*tokens));
    // A protocol with a wildcard counts as special if it matches at least one special scheme, so
    // "http*" does.
    auto protocol_is_special = [](const std::string& protocol) -> Result<bool> {
      auto part = compile(protocol, canonical_protocol, "");
      if (!part.ok()) return std::move(part).take_error();
      for (auto scheme : kSpecialSchemes) {
        if (part->matches(scheme)) return true;
      }
      return false;
    };
    auto texts = parser.parse(protocol_is_special);
    if (!texts.ok()) return std::move(texts).take_error();

    std::array<std::string, UrlPattern::kComponents> values;
    for (std::size_t c = 0; c < UrlPattern::kComponents; ++c) values[c] = (*texts)[c].value_or("*");
    // These are references into values, so the changes below take effect as long as they come
    // before the set() calls.
    auto& protocol = values[static_cast<std::size_t>(Component::Protocol)];
    auto& port = values[static_cast<std::size_t>(Component::Port)];
    auto& hostname = values[static_cast<std::size_t>(Component::Hostname)];
    auto& pathname = values[static_cast<std::size_t>(Component::Pathname)];
    auto& search = values[static_cast<std::size_t>(Component::Search)];
    auto& hash = values[static_cast<std::size_t>(Component::Hash)];
    if (is_special_scheme(protocol) && port == std::to_string(default_port(protocol).value_or(0))) port.clear();
    if (complete_missing) {
      if (search.empty()) search = "*";
      if (hash.empty()) hash = "*";
      if (pathname.empty() || pathname == "/") pathname = "*";
    }

    UrlPattern result;
    result.text_ = std::string(text);
    auto set = [&](Component c, Encoder encode, std::string_view prefix_char) -> Result<void> {
      auto part = compile(values[static_cast<std::size_t>(c)], encode, prefix_char);
      if (!part.ok()) return std::move(part).take_error();
      result.parts_[static_cast<std::size_t>(c)] = std::move(*part);
      return {};
    };
    // Compiled first, since the test below runs the finished protocol part.
    if (auto r = set(Component::Protocol, canonical_protocol, ""); !r.ok()) return std::move(r).take_error();
    bool special = false;
    for (auto scheme : kSpecialSchemes) {
      special = special || result.parts_[static_cast<std::size_t>(Component::Protocol)].matches(scheme);
    }
    if (auto r = set(Component::Username, canonical_userinfo, ""); !r.ok()) return std::move(r).take_error();
    if (auto r = set(Component::Password, canonical_userinfo, ""); !r.ok()) return std::move(r).take_error();
    // An IPv6 host needs its own encoder, because the ordinary one refuses brackets and colons.
    // The bracket may also come after a brace or a backslash.
    bool ipv6 = hostname.starts_with("[") || hostname.starts_with("{[") || hostname.starts_with("\\[");
    if (auto r = set(Component::Hostname, ipv6 ? canonical_ipv6_hostname : canonical_hostname, ""); !r.ok()) {
      return std::move(r).take_error();
    }
    if (auto r = set(Component::Port, canonical_port, ""); !r.ok()) return std::move(r).take_error();
    auto path_encoder = special ? canonical_pathname : canonical_opaque_pathname;
    // The "/" prefix is for hierarchical paths; in an opaque path a slash is ordinary text.
    if (auto r = set(Component::Pathname, path_encoder, special ? "/" : ""); !r.ok()) return std::move(r).take_error();
    if (auto r = set(Component::Search, canonical_search, ""); !r.ok()) return std::move(r).take_error();
    if (auto r = set(Component::Hash, canonical_hash, ""); !r.ok()) return std::move(r).take_error();
    return result;
  }
};

// The whole value has to be used up, so a pattern without wildcards must equal it and an empty
// list matches just the empty value.
bool UrlPattern::Part::matches(std::string_view value) const {
  // Fixed texts in order with wildcards between them: the first fixed text must start the value
  // unless a wildcard leads, the last must end it unless a wildcard trails, and the ones between
  // are found leftmost, which is enough when every wildcard matches any run.
  if (segments.empty()) return value.empty();
  // begin and end enclose the part of the value that no fixed text has claimed yet.
  std::size_t begin = 0, end = value.size();
  std::size_t first = 0, last = segments.size();
  if (!segments.front().wildcard) {
    const auto& t = segments.front().text;
    if (!value.starts_with(t)) return false;
    begin = t.size();
    first = 1;
    if (segments.size() == 1) return value.size() == t.size();
  }
  if (!segments.back().wildcard) {
    const auto& t = segments.back().text;
    // The length test keeps the last text from overlapping the first: for "ab*ba" and the value
    // "aba", one byte is left after "ab", which is too short for "ba".
    if (end - begin < t.size() || value.substr(end - t.size()) != t) return false;
    end -= t.size();
    last -= 1;
  }
  for (std::size_t i = first; i < last; ++i) {
    if (segments[i].wildcard) continue;
    // Cutting at end keeps a middle text from using bytes claimed by the last one, while positions
    // still count from the start of the value.
    auto found = value.substr(0, end).find(segments[i].text, begin);
    if (found == std::string_view::npos) return false;
    begin = found + segments[i].text.size();
  }
  return true;
}

Result<UrlPattern> UrlPattern::compile(std::string_view text, bool complete_missing) {
  return UrlPatternBuilder::build(text, complete_missing);
}

bool UrlPattern::test(const Url& url) const {
  // Kept in a local variable because the array below holds a view of it. A URL without a port
  // gives an empty string, which an empty port pattern matches.
  std::string port = url.port() ? std::to_string(*url.port()) : std::string();
  // The order must be that of Component, because parts_ was filled using Component values as
  // indexes.
  const std::string_view values[kComponents] = {
      url.scheme(), url.username(), url.password(), url.host().value_or(""), port,
      url.path(),   url.query().value_or(""),       url.fragment().value_or(""),
  };
  for (std::size_t c = 0; c < kComponents; ++c) {
    if (!parts_[c].matches(values[c])) return false;
  }
  return true;
}

// Input that does not parse as a URL on its own matches no pattern, and relative references are
// not resolved because no base is given.
bool UrlPattern::test(std::string_view input) const {
  auto url = Url::parse(input);
  return url && test(*url);
}

}  // namespace base
