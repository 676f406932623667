// URL patterns by the WHATWG URL Pattern standard, for what this system's permission patterns use:
// the constructor-string form ("https://*.example.com/*"), fixed text and "*" wildcards in each
// component. Named groups (":id"), regular-expression groups ("(\d+)"), modifiers ("?", "+", "*"
// after a group) and grouping braces are refused when a pattern is compiled.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/url.h"

namespace base {

class UrlPattern {
 public:
  enum class Component : std::size_t {
    Protocol,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
  };
  static constexpr std::size_t kComponents = 8;

  // Compiles a pattern in constructor-string form. The text must name a protocol (there is no
  // base URL to complete a relative pattern from); every component that it leaves out is empty,
  // and the path is "/" for the special schemes. So a pattern that names a host but no port gets
  // an empty port and matches only URLs without an explicit port, and one without user name or
  // password matches only URLs without them. When `complete_missing` is true (the way the
  // permission patterns are compiled), a query or fragment that is missing or empty becomes "*",
  // and a path that is missing, empty or "/" becomes "*". Any thread.
  static Result<UrlPattern> compile(std::string_view text, bool complete_missing = true);

  // Whether the whole URL matches every component. Any thread; the compiled pattern is read-only.
  bool test(const Url& url) const;
  // Parses `input` as an absolute URL and tests it; false when it does not parse.
  bool test(std::string_view input) const;

  // The text the pattern was compiled from.
  const std::string& text() const { return text_; }
  // A component's pattern string after completion and canonicalisation ("*" for any).
  const std::string& component(Component c) const {
    return parts_[static_cast<std::size_t>(c)].pattern;
  }

 private:
  // One component: fixed texts and "*" wildcards, each wildcard matching any run of characters
  // (possibly empty).
  struct Segment {
    bool wildcard = false;
    std::string text;  // the fixed text, canonical
  };
  struct Part {
    std::string pattern;  // the component's pattern string
    std::vector<Segment> segments;
    bool matches(std::string_view value) const;
  };

  friend struct UrlPatternBuilder;

  std::string text_;
  std::array<Part, kComponents> parts_;
};

}  // namespace base
