// The command permissions: which commands a page may call, from which window and web view, while
// it shows packaged content or a page of an allowed remote origin. The table is fixed when the
// generated configuration is built and read-only afterwards.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/url.h"
#include "base/urlpattern.h"

namespace shell {

// The scheme of the shell's packaged content: brivet://localhost/...
inline constexpr std::string_view kPackagedScheme = "brivet";

// Where a permission lets a call come from.
struct CallOrigin {
  enum class Kind { Packaged, Remote } kind = Kind::Packaged;
  std::string pattern_text;                         // Remote only
  std::shared_ptr<const base::UrlPattern> pattern;  // Remote only, compiled once
  // Equal when of the same kind with the same pattern text.
  friend bool operator==(const CallOrigin& a, const CallOrigin& b) {
    return a.kind == b.kind && a.pattern_text == b.pattern_text;
  }
};

// One way in which a command may be called.
struct PermissionEntry {
  std::vector<std::string> window_patterns;   // globs against the whole window label
  std::vector<std::string> webview_patterns;  // globs against the web-view label
  CallOrigin origin;
  friend bool operator==(const PermissionEntry&, const PermissionEntry&) = default;
};

// The resolved permissions: command name as the page sends it -> its entries, in table order.
struct PermissionTable {
  std::map<std::string, std::vector<PermissionEntry>> allowed_commands, denied_commands;
  bool has_app_manifest = false;  // the application's own commands go through the check too
  friend bool operator==(const PermissionTable&, const PermissionTable&) = default;
};

// A permission manifest as the configuration carries it: named permissions, each allowing and
// denying command names, and an optional default set of permission identifiers.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow, deny;
  friend bool operator==(const Permission&, const Permission&) = default;
};
struct PermissionManifest {
  std::optional<std::vector<std::string>> default_set;
  std::map<std::string, Permission> permissions;  // by identifier
  friend bool operator==(const PermissionManifest&, const PermissionManifest&) = default;
};
using PermissionManifests = std::map<std::string, PermissionManifest>;  // by manifest name

// One resolved entry as the build writes it: packaged content, or a remote URL pattern's text.
struct EntrySpec {
  std::vector<std::string> window_patterns, webview_patterns;
  std::optional<std::string> remote_pattern;  // none: packaged content
};
using CommandEntrySpecs = std::vector<std::pair<std::string, std::vector<EntrySpec>>>;

// Builds the table from resolved entries, compiling each distinct remote pattern once (with the
// query, fragment and path completions). Fails when a pattern does not compile. Any thread.
base::Result<PermissionTable> make_permission_table(const CommandEntrySpecs& allowed,
                                                    const CommandEntrySpecs& denied,
                                                    bool has_app_manifest);

// Where the calling page comes from: packaged content, or a remote page URL.
struct PageOrigin {
  bool packaged = false;
  std::optional<base::Url> url;  // the remote page's URL
};

// Packaged when the page's scheme is kPackagedScheme, else remote with `page_url`. Any thread.
PageOrigin classify_page(const base::Url& page_url);

// Checks one page call. Accepted: the matching entries in table order; refused: none.
// Reads the table only; any thread (the bridge calls it on the main thread).
std::optional<std::vector<PermissionEntry>> check_call(const PermissionTable& table,
                                                       std::string_view command,
                                                       std::string_view window_label,
                                                       std::string_view webview_label,
                                                       const PageOrigin& page);

// The page's answer to a refused call: "Command {} not allowed by ACL".
std::string acl_refusal(std::string_view command);

// Matches a window or web-view label against a glob: "*" any run, "?" one character, "[...]"
// a class; everything else literally, case-sensitively, against the whole label.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace shell
