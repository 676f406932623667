/*
 * Checks the URL pattern matcher in two ways: against the shared conformance data, and against
 * hand-written tables for permission patterns. The conformance test filters the data through
 * out_of_scope, compiles what is left without completions, then compares each component and each
 * string input. The other tests mostly go through compile_or_die, which turns completions on
 * unless told otherwise, and then look at the compiled components or at match results. Patterns
 * that must be refused call UrlPattern::compile directly, since compile_or_die ends the program on
 * a refusal.
 */
#include "base/urlpattern.h"

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using base::Url;
using base::UrlPattern;
using Component = UrlPattern::Component;

// The order must follow the values of UrlPattern::Component: the conformance test casts an index
// into this array straight to a Component.
constexpr const char* kComponentNames[] = {"protocol", "username", "password", "hostname",
                                           "port",     "pathname", "search",   "hash"};

// Gives the compiled pattern by value, so a test can use it without checking for an error each
// time.
UrlPattern compile_or_die(std::string_view text, bool complete = true) {
  auto p = UrlPattern::compile(text, complete);
  EXPECT_TRUE(p.ok()) << text << ": " << (p.ok() ? "" : p.error());
  // EXPECT_TRUE records a failure but carries on, so the abort is what keeps a failed result from
  // being dereferenced below.
  if (!p.ok()) std::abort();
  return std::move(*p);
}

// ---- the conformance cases ------------------------------------------------------------------

// Why a case of the conformance data is left out, or empty when it is in scope. This matcher
// takes patterns in the constructor-string form only, with fixed text and "*" wildcards, tested
// against whole URLs.
std::string out_of_scope(const nlohmann::json& c) {
  const auto& pattern = c.at("pattern");
  if (pattern.size() != 1 || !pattern[0].is_string()) {
    return "object form, base URL or options";
  }
  std::string text = pattern[0].get<std::string>();
  // Look past escaped characters, which are plain text.
  std::string plain = std::regex_replace(text, std::regex(R"(\\.)"), "");
  // The checks from here to the modifiers look at the stripped text, so "/a\+b" is seen as "/ab"
  // and stays in scope, while "/a+b" is left out.
  if (plain.find_first_of("(){}") != std::string::npos) return "regular-expression groups or braces";
  if (std::regex_search(plain, std::regex(R"(:[A-Za-z_$\x80-\xff])"))) return "named groups";
  // A "?" counts as a modifier here only straight after "*". After ordinary text, as in "/a?q", it
  // starts the query and the case stays in scope.
  if (plain.find('+') != std::string::npos || std::regex_search(plain, std::regex(R"(\*[?*+])"))) {
    return "modifiers";
  }
  // This looks at the full text, so a non-ASCII character behind a backslash also puts the case
  // out of scope.
  for (unsigned char ch : text) {
    if (ch >= 0x80) return "non-ASCII text";
  }
  return {};
}

TEST(UrlPatternConformance, ConstructorStringCases) {
  std::ifstream in(std::string(BRIVET_TEST_DATA) + "/urlpatterntestdata.json");
  ASSERT_TRUE(in) << "test data missing";
  auto cases = nlohmann::json::parse(in);
  int run = 0, matched_inputs = 0;
  std::map<std::string, int> skipped;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;
    if (auto why = out_of_scope(c); !why.empty()) {
      ++skipped[why];
      continue;
    }
    std::string text = c["pattern"][0].get<std::string>();
    SCOPED_TRACE(text);
    ++run;
    // The conformance data knows nothing of the permission completions.
    auto compiled = UrlPattern::compile(text, false);
    // An expected_obj holding the string "error" instead of an object means that the pattern must
    // not compile.
    if (c.value("expected_obj", nlohmann::json()) == "error") {
      EXPECT_FALSE(compiled.ok());
      continue;
    }
    ASSERT_TRUE(compiled.ok()) << compiled.error();
    auto empty = c.value("exactly_empty_components", nlohmann::json::array());
    auto expected = c.value("expected_obj", nlohmann::json::object());
    for (std::size_t i = 0; i < UrlPattern::kComponents; ++i) {
      std::string name = kComponentNames[i];
      // Three sources in rising order of weight: "*" by default, "" when the component is listed
      // as exactly empty, and the value in expected_obj when there is one.
      std::string want = "*";
      if (std::find(empty.begin(), empty.end(), name) != empty.end()) want = "";
      if (expected.contains(name)) want = expected[name].get<std::string>();
      EXPECT_EQ(compiled->component(static_cast<Component>(i)), want) << name;
    }
    for (const auto& input : c.value("inputs", nlohmann::json::array())) {
      if (!input.is_string()) continue;  // component records are the object form's
      // A null expected_match says that the inputs must not match; the groups of a real match are
      // not compared.
      bool want = !c["expected_match"].is_null();
      EXPECT_EQ(compiled->test(input.get<std::string>()), want) << input;
      ++matched_inputs;
    }
  }
  std::ostringstream report;
  for (const auto& [why, n] : skipped) report << "  " << n << " skipped: " << why << "\n";
  std::cout << run << " cases run, " << matched_inputs << " inputs matched\n" << report.str();
  // Guards against a filter or data change that skips nearly everything and would otherwise let
  // the test pass without checking much.
  EXPECT_GT(run, 15);
}

// ---- the permission patterns --------------------------------------------------------------

TEST(UrlPattern, CompletionsMakeQueryFragmentAndRootPathWildcards) {
  struct Case {
    const char* pattern;
    const char* pathname;
    const char* search;
    const char* hash;
  };
  // A root path, query or fragment that is missing or empty becomes "*", but a given one stays:
  // "/a?q#" keeps the query "q" and only its empty fragment is widened. The path "/a" is never
  // widened.
  const Case cases[] = {
      {"https://example.com", "*", "*", "*"},
      {"https://example.com/", "*", "*", "*"},
      {"https://example.com/*", "/*", "*", "*"},
      {"https://example.com/a?", "/a", "*", "*"},
      {"https://example.com/a?q#", "/a", "q", "*"},
      {"https://example.com/a#f", "/a", "*", "f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto p = compile_or_die(c.pattern);
    EXPECT_EQ(p.component(Component::Pathname), c.pathname);
    EXPECT_EQ(p.component(Component::Search), c.search);
    EXPECT_EQ(p.component(Component::Hash), c.hash);
    // The port is not completed. It stays empty, which is why the production pattern in the next
    // test refuses port 8443.
    EXPECT_EQ(p.component(Component::Port), "");
  }
  // Without completions the root path is the root path only.
  auto strict = compile_or_die("https://example.com/", false);
  EXPECT_TRUE(strict.test("https://example.com/"));
  EXPECT_FALSE(strict.test("https://example.com/a"));
}

TEST(UrlPattern, PermissionPatternsAgainstWholeUrls) {
  auto production = compile_or_die("https://app.brivet.example/*");
  auto subdomains = compile_or_die("https://*.brivet.example/*");
  auto local = compile_or_die("http://localhost:*/*");
  struct Case {
    const char* url;
    bool production, subdomains, local;
  };
  const Case cases[] = {
      {"https://app.brivet.example/", true, true, false},
      {"https://app.brivet.example/threads/7?tab=x#top", true, true, false},
      {"https://APP.brivet.example/", true, true, false},  // hosts are lower-cased by the parser
      {"https://app.brivet.example:443/", true, true, false},  // the default port is no port
      {"https://app.brivet.example:8443/", false, false, false},
      {"http://app.brivet.example/", false, false, false},
      {"https://staging.brivet.example/", false, true, false},
      {"https://a.b.brivet.example/x", false, true, false},
      {"https://brivet.example/", false, false, false},
      {"https://evilbrivet.example/", false, false, false},
      {"https://app.brivet.example.evil.test/", false, false, false},
      {"https://user@app.brivet.example/", false, false, false},
      {"http://localhost:8787/desktop/island?x=1#y", false, false, true},
      {"http://localhost/", false, false, true},
      {"http://preview.localhost:8787/", false, false, false},
      {"https://localhost:8787/", false, false, false},
      {"http://127.0.0.1:8787/", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(production.test(*url), c.production);
    EXPECT_EQ(subdomains.test(*url), c.subdomains);
    EXPECT_EQ(local.test(*url), c.local);
  }
}

TEST(UrlPattern, RefusesWhatItDoesNotImplementAndBadText) {
  for (const char* text : {"https://example.com/:id", "https://example.com/(\\d+)", "https://{www.}?example.com/",
                           "https://example.com/*?", "https://example.com/a+", "/relative/*", "example.com/*",
                           "https://exa mple.com/", "https://example.com:99999/", "https://example.com:80a/"}) {
    EXPECT_FALSE(UrlPattern::compile(text).ok()) << text;
  }
}

TEST(UrlPattern, WildcardsInsideText) {
  auto p = compile_or_die("https://*.example.com/a*b/*");
  EXPECT_TRUE(p.test("https://x.example.com/ab/"));
  EXPECT_TRUE(p.test("https://x.example.com/a-long-b/c/d"));
  EXPECT_FALSE(p.test("https://x.example.com/a-long-c/"));
  EXPECT_FALSE(p.test("https://x.example.com/ab"));  // "/*" needs the slash
  EXPECT_EQ(p.component(Component::Pathname), "/a*b/*");
  EXPECT_EQ(p.component(Component::Hostname), "*.example.com");
  EXPECT_EQ(p.text(), "https://*.example.com/a*b/*");
}

TEST(UrlPattern, UnparsableInputMatchesNothing) {
  auto p = compile_or_die("https://*/*");
  // Text that does not parse as a URL gives a plain false, even for a pattern as wide as this one.
  EXPECT_FALSE(p.test("not a url"));
  EXPECT_FALSE(p.test(""));
}

}  // namespace
