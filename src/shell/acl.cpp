/*
 * Decides whether a page may call a command. make_permission_table turns entry specs into a table
 * with compiled URL patterns, or fails as a whole. For a call, classify_page reduces the page's
 * URL to an origin; check_call then looks up the command, lets a denial for that origin win, and
 * keeps the allowed entries whose origin and label globs match. Nothing is remembered between
 * calls: the table is passed in and only read.
 */
#include "shell/acl.h"

#include <utility>

namespace shell {

namespace {

// A remote entry needs both a URL on the page and a compiled pattern, so a default PageOrigin,
// neither packaged nor holding a URL, matches no entry.
bool origin_matches(const CallOrigin& origin, const PageOrigin& page) {
  if (origin.kind == CallOrigin::Kind::Packaged) return page.packaged;
  return !page.packaged && page.url && origin.pattern && origin.pattern->test(*page.url);
}

bool any_glob(const std::vector<std::string>& patterns, std::string_view text) {
  for (const auto& p : patterns) {
    if (glob_match(p, text)) return true;
  }
  return false;
}

// Matches one character against a class "[...]" starting at pattern[at] == '['. Answers the
// index after the class, or none when the class is not closed (then '[' is a plain character).
std::optional<std::size_t> match_class(std::string_view pattern, std::size_t at, char c, bool& matched) {
  std::size_t i = at + 1;
  bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negate) ++i;
  bool first = true, hit = false;
  // The first member is taken even when it is ']', so "[]a]" holds ']' and 'a'.
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    char lo = pattern[i];
    // A hyphen makes a range only between two members: in "[a-]" it stands for itself. A reversed
    // range such as "[c-a]" hits nothing.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      char hi = pattern[i + 2];
      if (lo <= c && c <= hi) hit = true;
      i += 3;
    } else {
      if (c == lo) hit = true;
      ++i;
    }
  }
  if (i >= pattern.size()) return std::nullopt;
  matched = hit != negate;
  return i + 1;
}

}  // namespace

base::Result<PermissionTable> make_permission_table(const CommandEntrySpecs& allowed,
                                                    const CommandEntrySpecs& denied,
                                                    bool has_app_manifest) {
  PermissionTable table;
  table.has_app_manifest = has_app_manifest;
  // Shared by both fills, so a pattern used in allowed and denied entries is compiled once.
  // Entries co-own the result, which therefore outlives this map.
  std::map<std::string, std::shared_ptr<const base::UrlPattern>> compiled;
  auto fill = [&](const CommandEntrySpecs& specs,
                  std::map<std::string, std::vector<PermissionEntry>>& into) -> base::Result<void> {
    for (const auto& [command, entries] : specs) {
      auto& list = into[command];
      for (const auto& spec : entries) {
        PermissionEntry entry{spec.window_patterns, spec.webview_patterns, {}};
        if (spec.remote_pattern) {
          auto& pattern = compiled[*spec.remote_pattern];
          if (!pattern) {
            auto result = base::UrlPattern::compile(*spec.remote_pattern);
            if (!result.ok()) {
              return base::err("the URL pattern " + *spec.remote_pattern + " does not compile: " + result.error());
            }
            pattern = std::make_shared<const base::UrlPattern>(std::move(*result));
          }
          entry.origin = {CallOrigin::Kind::Remote, *spec.remote_pattern, pattern};
        }
        list.push_back(std::move(entry));
      }
    }
    return {};
  };
  if (auto r = fill(allowed, table.allowed_commands); !r.ok()) return std::move(r).take_error();
  if (auto r = fill(denied, table.denied_commands); !r.ok()) return std::move(r).take_error();
  return table;
}

PageOrigin classify_page(const base::Url& page_url) {
  if (page_url.scheme() == kPackagedScheme) return {true, std::nullopt};
  return {false, page_url};
}

std::optional<std::vector<PermissionEntry>> check_call(const PermissionTable& table,
                                                       std::string_view command,
                                                       std::string_view window_label,
                                                       std::string_view webview_label,
                                                       const PageOrigin& page) {
  const std::string name(command);
  if (auto denied = table.denied_commands.find(name); denied != table.denied_commands.end()) {
    // A denial looks at the origin alone; its label patterns are not consulted, so one match
    // refuses the command whatever the window.
    for (const auto& entry : denied->second) {
      if (origin_matches(entry.origin, page)) return std::nullopt;
    }
  }
  auto allowed = table.allowed_commands.find(name);
  if (allowed == table.allowed_commands.end()) return std::nullopt;
  std::vector<PermissionEntry> kept;
  for (const auto& entry : allowed->second) {
    if (!origin_matches(entry.origin, page)) continue;
    // Either label is enough. An entry whose two lists are both empty is never kept.
    if (any_glob(entry.webview_patterns, webview_label) || any_glob(entry.window_patterns, window_label)) {
      kept.push_back(entry);
    }
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one back-tracking point: the last '*' seen.
  std::size_t p = 0, t = 0;
  std::optional<std::size_t> star_p, star_t;
  while (t < text.size()) {
    if (p < pattern.size()) {
      char pc = pattern[p];
      if (pc == '*') {
        star_p = ++p;
        star_t = t;
        continue;
      }
      if (pc == '?') {
        ++p;
        ++t;
        continue;
      }
      if (pc == '[') {
        bool matched = false;
        if (auto next = match_class(pattern, p, text[t], matched)) {
          if (matched) {
            p = *next;
            ++t;
            continue;
          }
        } else if (text[t] == '[') {
          ++p;
          ++t;
          continue;
        }
      } else if (pc == text[t]) {
        ++p;
        ++t;
        continue;
      }
    }
    // On a mismatch, or with the pattern used up, the last '*' swallows one more character and
    // matching resumes after it. For "*ab" on "aab" the first try fails at index 1; the star then
    // takes "a" and "ab" fits the rest.
    if (!star_p) return false;
    p = *star_p;
    t = ++*star_t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // With the text used up, only trailing stars may be left over: "a*" accepts "a", "a?" does not.
  return p == pattern.size();
}

}  // namespace shell
