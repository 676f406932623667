/*
 * Checks the permission table built from the packaged assets and the decision made for a single
 * call against it. An address is parsed and classified into a page origin, which goes into
 * check_call with a command and a window label, and the entries that survive are reduced to small
 * numbers the tests can compare. Tests of the product's table share one instance built on first
 * use, while the deny, webview and bad-pattern tests build small tables through
 * make_permission_table. The label matcher is tested by itself at the end.
 */
#include "shell/acl.h"

#include <gtest/gtest.h>

#include "base/build_settings.h"
#include "lib/context.h"

namespace {

using shell::CallOrigin;
using shell::PageOrigin;

// The context is built once, on the first call, and lives until the process ends, so the returned
// reference stays valid across tests.
const shell::PermissionTable& table() {
  static const shell::AppContext context = brivet::build_context(brivet::packaged_assets());
  return context.permissions;
}

std::string production() { return "https://" + std::string(base::build::production_host); }
std::string domain() { return std::string(base::build::service_domain()); }

PageOrigin page(const std::string& address) {
  auto url = base::Url::parse(address);
  if (!url) ADD_FAILURE() << "not a URL: " << address;
  return shell::classify_page(*url);
}

// Which of the four entries (1 packaged, 2 production, 3 subdomains, 4 localhost) remain.
std::vector<int> kept(std::string_view command, std::string_view window, const PageOrigin& origin) {
  // The one label is passed as both window and webview label. A refusal and an empty list both
  // come back as {}, which is how the tables below write "not allowed".
  auto entries = shell::check_call(table(), command, window, window, origin);
  if (!entries) return {};
  std::vector<int> out;
  for (const auto& e : *entries) {
    // Packaged entries are told apart by kind and skip the pattern texts, which only matter for
    // remote ones.
    if (e.origin.kind == CallOrigin::Kind::Packaged) {
      out.push_back(1);
      continue;
    }
    const auto& text = e.origin.pattern_text;
    // Anything that is neither the production nor the subdomain pattern counts as 4 without a
    // closer look; HoldsTheGrantedCommandsWithFourEntriesEach is what pins the fourth text to
    // localhost.
    out.push_back(text == production() + "/*" ? 2 : text == "https://*." + domain() + "/*" ? 3 : 4);
  }
  return out;
}

// The order matters: the first test compares this list with the table's keys in iteration order.
// The names stand in alphabetical order, so a new one goes in at its sorted place.
const std::vector<std::string> kCommands = {
    "claude_connect", "claude_sessions", "claude_status", "environment", "island_enabled", "island_layout",
    "island_open_brivet", "island_open_thread", "island_screen", "move_session", "notify", "open_in_browser",
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:window|internal_toggle_maximize", "plugin:window|is_fullscreen", "plugin:window|start_dragging",
    "restart_to_update", "set_badge", "set_environment", "set_environment_access", "set_island_enabled",
    "set_theme", "title_bar_double_click", "update_ready"};

TEST(PermissionTable, HoldsTheGrantedCommandsWithFourEntriesEach) {
  const auto& t = table();
  EXPECT_TRUE(t.has_app_manifest);
  EXPECT_TRUE(t.denied_commands.empty());
  std::vector<std::string> keys;
  for (const auto& [name, entries] : t.allowed_commands) keys.push_back(name);
  EXPECT_EQ(keys, kCommands);

  const std::vector<std::string> remote = {production() + "/*", "https://*." + domain() + "/*",
                                           "http://localhost:*/*"};
  for (const auto& [name, entries] : t.allowed_commands) {
    SCOPED_TRACE(name);
    // Must be an ASSERT, because the loop below indexes entries 0 to 3.
    ASSERT_EQ(entries.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(entries[i].window_patterns, (std::vector<std::string>{"island", "main"}));
      EXPECT_TRUE(entries[i].webview_patterns.empty());
      if (i == 0) {
        EXPECT_EQ(entries[i].origin.kind, CallOrigin::Kind::Packaged);
      } else {
        EXPECT_EQ(entries[i].origin.kind, CallOrigin::Kind::Remote);
        // Entry 0 is the packaged one, so remote texts are shifted by one: entry 1 is checked
        // against remote[0], the production pattern.
        EXPECT_EQ(entries[i].origin.pattern_text, remote[i - 1]);
        ASSERT_TRUE(entries[i].origin.pattern);
      }
    }
  }
  // Each pattern is compiled once and shared by every command.
  const auto& first = t.allowed_commands.begin()->second;
  const auto& last = t.allowed_commands.rbegin()->second;
  // Starts at 1 because the packaged entry is not checked for a pattern. The first and last
  // commands stand in for the whole table.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(first[i].origin.pattern, last[i].origin.pattern);
}

TEST(PermissionCheck, ProductionPageKeepsEntriesTwoAndThreeInOrder) {
  // The production host also fits the subdomain pattern, so two entries remain, and comparing
  // vectors fixes their order too.
  EXPECT_EQ(kept("claude_status", "main", page(production() + "/")), (std::vector<int>{2, 3}));
}

TEST(PermissionCheck, EveryGrantedCommandPassesFromBothWindows) {
  for (const auto& command : kCommands) {
    EXPECT_FALSE(kept(command, "main", page(production() + "/threads/1")).empty()) << command;
    EXPECT_FALSE(kept(command, "island", page(production() + "/desktop/island")).empty()) << command;
  }
}

TEST(PermissionCheck, OriginsMatrix) {
  struct Case {
    std::string address;
    std::vector<int> entries;
  };
  // The bare domain gets nothing because the wildcard needs a label in front of it, while a.b.
  // shows that it may cover several labels. A pattern without a port admits only the default one,
  // so :8443 fails, whereas the localhost pattern takes any port but neither a subdomain, https
  // nor 127.0.0.1.
  const Case cases[] = {
      {production() + "/", {2, 3}},
      {production() + "/a/b?x=1#frag", {2, 3}},
      {production() + ":443/", {2, 3}},  // the default port is no explicit port
      {"https://staging." + domain() + "/", {3}},
      {"https://a.b." + domain() + "/x", {3}},
      {"https://" + domain() + "/", {}},
      {"http://" + std::string(base::build::production_host) + "/", {}},
      {production() + ":8443/", {}},
      {"http://localhost:8787/desktop/island?theme=dark#top", {4}},
      {"http://localhost:3000/", {4}},
      {"http://preview.localhost:8787/", {}},
      {"https://localhost:8787/", {}},
      {"http://127.0.0.1:8787/", {}},
      {"https://elsewhere.test/", {}},
      {"brivet://localhost/index.html", {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(kept("environment", "main", page(c.address)), c.entries);
    // A second command from the other window must give the same entries, since every command
    // carries the same four.
    EXPECT_EQ(kept("plugin:event|listen", "island", page(c.address)), c.entries);
  }
}

TEST(PermissionCheck, OnlyTheWindowsMainAndIsland) {
  // Labels are compared whole and with case, so "Main" and "main-2" fail. A "*" sent as the label
  // is plain text, not a pattern.
  for (const char* window : {"Main", "main-2", "island2", "", "*", "settings"}) {
    SCOPED_TRACE(window);
    EXPECT_TRUE(kept("environment", window, page(production() + "/")).empty());
    EXPECT_TRUE(kept("environment", window, page("brivet://localhost/index.html")).empty());
  }
}

TEST(PermissionCheck, NamesOutsideTheTableAreRefusedWithTheNameAsSent) {
  const auto origin = page(production() + "/");
  // Names are neither trimmed nor case-folded before the lookup: a capital letter or a trailing
  // space makes another name.
  for (const char* name : {"Environment", "environment ", "plugin:window|set_title", "plugin:window|close",
                           "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                           "plugin:updater|download_and_install", "plugin:app|version", "no_such_command",
                           "plugin:event|listen ", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(shell::check_call(table(), name, "main", "main", origin));
  }
  EXPECT_EQ(shell::acl_refusal("Environment"), "Command Environment not allowed by ACL");
  EXPECT_EQ(shell::acl_refusal("environment "), "Command environment  not allowed by ACL");
  EXPECT_EQ(shell::acl_refusal("plugin:window|set_title"), "Command plugin:window|set_title not allowed by ACL");
}

TEST(PermissionCheck, PackagedPagesAreTheShellsOwnScheme) {
  EXPECT_TRUE(page("brivet://localhost/index.html").packaged);
  // Only remote pages carry a url; a packaged origin is fully described by its flag.
  EXPECT_FALSE(page("brivet://localhost/").url.has_value());
  auto remote = page(production() + "/x");
  EXPECT_FALSE(remote.packaged);
  ASSERT_TRUE(remote.url);
  EXPECT_EQ(remote.url->href(), production() + "/x");
  // A scheme that merely begins with "brivet" is not packaged, so a prefix comparison would fail
  // here.
  EXPECT_FALSE(page("brivetx://localhost/").packaged);
}

TEST(PermissionCheck, ADenyingEntryForTheOriginWins) {
  // An entry without an address pattern (nullopt) is the packaged one, which is why the brivet
  // page passes below.
  shell::CommandEntrySpecs allowed = {
      {"notify", {{{"main"}, {}, std::nullopt}, {{"main"}, {}, std::string("https://*.example.com/*")}}}};
  // bad.example.com fits both the allowed wildcard and this entry, and the denial decides.
  // good.example.com and the packaged page do not fit it and stay allowed.
  shell::CommandEntrySpecs denied = {{"notify", {{{"main"}, {}, std::string("https://bad.example.com/*")}}}};
  auto t = shell::make_permission_table(allowed, denied, true);
  ASSERT_TRUE(t.ok()) << t.error();
  auto at = [](const char* address) { return page(address); };
  EXPECT_TRUE(shell::check_call(*t, "notify", "main", "main", at("https://good.example.com/")));
  EXPECT_FALSE(shell::check_call(*t, "notify", "main", "main", at("https://bad.example.com/")));
  EXPECT_TRUE(shell::check_call(*t, "notify", "main", "main", at("brivet://localhost/")));
}

TEST(PermissionCheck, WebviewPatternsAdmitToo) {
  shell::CommandEntrySpecs allowed = {{"notify", {{{"main"}, {"panel-*"}, std::nullopt}}}};
  auto t = shell::make_permission_table(allowed, {}, true);
  ASSERT_TRUE(t.ok());
  auto packaged = page("brivet://localhost/");
  // Either label is enough: here only the webview matches "panel-*", next only the window matches
  // "main", and with neither the call is refused.
  EXPECT_TRUE(shell::check_call(*t, "notify", "other", "panel-1", packaged));
  EXPECT_TRUE(shell::check_call(*t, "notify", "main", "x", packaged));
  EXPECT_FALSE(shell::check_call(*t, "notify", "other", "x", packaged));
}

TEST(PermissionTable, APatternThatDoesNotCompileFailsTheBuild) {
  shell::CommandEntrySpecs allowed = {{"notify", {{{"main"}, {}, std::string("https://example.com/:id")}}}};
  auto t = shell::make_permission_table(allowed, {}, true);
  ASSERT_FALSE(t.ok());
  // The error has to quote the pattern, so that the offending entry can be found.
  EXPECT_NE(t.error().find("https://example.com/:id"), std::string::npos);
}

TEST(GlobMatch, Labels) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // The whole text must match: "*a*b" takes "xxaxxb" but not "xxaxxbx". "*" may match nothing, "?"
  // needs exactly one character, "[!m]" negates a set, and a bracket that is never closed, as in
  // "a[", is taken literally.
  const Case cases[] = {
      {"main", "main", true},      {"main", "Main", false},       {"main", "main-2", false},
      {"main", "mai", false},      {"*", "", true},               {"*", "anything", true},
      {"main-*", "main-2", true},  {"main-*", "main", false},     {"m?in", "main", true},
      {"m?in", "min", false},      {"*-*", "a-b-c", true},        {"[mi]ain", "main", true},
      {"[!m]ain", "main", false},  {"[a-c]x", "bx", true},        {"[a-c]x", "dx", false},
      {"a[", "a[", true},          {"*a*b", "xxaxxb", true},      {"*a*b", "xxaxxbx", false},
      {"", "", true},              {"", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
  }
}

}  // namespace
