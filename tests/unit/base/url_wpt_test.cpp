// The web-platform-tests URL parsing cases (tests/data/urltestdata.json), read the way the
// browsers' URL constructor reads them: every case runs, hosts that need IDNA processing included.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/url.h"
#include "support/url_test_data.h"

namespace {

using base::Url;

nlohmann::json load_cases() {
  std::ifstream file(std::string(BRIVET_TEST_DATA) + "/urltestdata.json", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return nlohmann::json::parse(testing_support::without_lone_surrogates(text));
}

// The fields as the URL constructor's getters give them.
struct Fields {
  std::string href, protocol, username, password, host, hostname, port, pathname, search, hash;
};

// Maps an absent part to an empty string, because the expected values are compared as strings: no
// host gives an empty hostname, and no port gives an empty port and a host without a colon.
Fields fields_of(const Url& u) {
  Fields f;
  f.href = u.href();
  f.protocol = std::string(u.scheme()) + ":";
  f.username = u.username();
  f.password = u.password();
  f.hostname = u.host().value_or("");
  f.port = u.port() ? std::to_string(*u.port()) : "";
  // Hostname "h" with port 8080 gives "h:8080"; without a port, host equals hostname.
  f.host = f.hostname + (f.port.empty() ? "" : ":" + f.port);
  f.pathname = u.path();
  const auto q = u.query();
  // A query that is present but empty gives "" and not a lone "?". The fragment below follows the
  // same rule with "#".
  f.search = q && !q->empty() ? "?" + std::string(*q) : "";
  const auto h = u.fragment();
  f.hash = h && !h->empty() ? "#" + std::string(*h) : "";
  return f;
}

TEST(UrlWpt, ParsesEveryCase) {
  const nlohmann::json cases = load_cases();
  ASSERT_TRUE(cases.is_array());
  for (const auto& c : cases) {
    if (!c.is_object()) continue;  // comments
    const std::string input = c["input"];
    const bool has_base = c.contains("base") && c["base"].is_string();
    const std::string base_text = has_base ? c["base"].get<std::string>() : "";
    SCOPED_TRACE("input <" + input + "> base <" + (has_base ? base_text : "null") + ">");

    std::optional<Url> base;
    if (has_base) {
      base = Url::parse(base_text);
      if (!base) {
        // The constructor throws for a bad base: only failure cases have one.
        EXPECT_TRUE(c.value("failure", false));
        continue;
      }
    }
    const std::optional<Url> url = Url::parse(input, base ? &*base : nullptr);
    if (c.value("failure", false)) {
      // The message is built only when the expectation fails, which is when url holds a value, so
      // an empty optional is not dereferenced here.
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    // A failure here ends the whole test, not just this case, because the lines below dereference
    // url.
    ASSERT_TRUE(url.has_value());
    const Fields f = fields_of(*url);
    EXPECT_EQ(f.href, c["href"].get<std::string>());
    EXPECT_EQ(f.protocol, c["protocol"].get<std::string>());
    EXPECT_EQ(f.username, c["username"].get<std::string>());
    EXPECT_EQ(f.password, c["password"].get<std::string>());
    EXPECT_EQ(f.host, c["host"].get<std::string>());
    EXPECT_EQ(f.hostname, c["hostname"].get<std::string>());
    EXPECT_EQ(f.port, c["port"].get<std::string>());
    EXPECT_EQ(f.pathname, c["pathname"].get<std::string>());
    EXPECT_EQ(f.search, c["search"].get<std::string>());
    EXPECT_EQ(f.hash, c["hash"].get<std::string>());
    // Cases that carry no origin are still checked on the other fields.
    if (c.contains("origin")) {
      EXPECT_EQ(url->origin().serialize(), c["origin"].get<std::string>());
    }

    // The serialisation parses back to itself.
    const std::optional<Url> again = Url::parse(url->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->href(), url->href());
  }
}

}  // namespace
