// What the rest of the system relies on from the URL parser: origins, reference resolution,
// hosts and ports, the accessors' views.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "base/url.h"

namespace {

using base::Origin;
using base::Url;

Url must_parse(std::string_view text) {
  std::optional<Url> url = Url::parse(text);
  if (!url) ADD_FAILURE() << "does not parse: " << text;
  return url.value_or(*Url::parse("about:invalid"));
}

TEST(UrlOrigin, DefaultPortIsTheSameOrigin) {
  const Url plain = must_parse("https://a.example");
  const Url explicit_default = must_parse("https://a.example:443");
  EXPECT_EQ(explicit_default.href(), "https://a.example/");
  EXPECT_EQ(explicit_default.port(), std::nullopt);
  EXPECT_EQ(explicit_default.port_or_default(), 443);
  EXPECT_TRUE(base::same_origin(plain, explicit_default));
  EXPECT_TRUE(plain.origin() == explicit_default.origin());
  EXPECT_EQ(plain.origin().serialize(), "https://a.example");
  EXPECT_TRUE(base::same_origin(plain, must_parse("HTTPS://A.Example/other?q#f")));
}

TEST(UrlOrigin, DifferentSchemeHostOrPortIsAnotherOrigin) {
  const Url a = must_parse("https://a.example/");
  for (const char* other : {"http://a.example/", "https://a.example:8443/", "https://b.a.example/",
                            "wss://a.example/", "http://a.example:443/"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(base::same_origin(a, must_parse(other)));
    EXPECT_FALSE(a.origin() == must_parse(other).origin());
  }
  EXPECT_EQ(must_parse("http://localhost:8787/x").origin().serialize(), "http://localhost:8787");
}

TEST(UrlOrigin, OpaqueOriginsEqualNothing) {
  for (const char* text : {"about:blank", "data:text/html,hi", "blob:d3958f5c-0777-0845",
                           "blob:ws://a.example/", "file:///tmp/x", "ipc://localhost/x",
                           "brivet://localhost/", "mailto:a@b.example"}) {
    SCOPED_TRACE(text);
    const Url url = must_parse(text);
    const Origin origin = url.origin();
    EXPECT_TRUE(origin.opaque);
    EXPECT_EQ(origin.serialize(), "null");
    EXPECT_FALSE(origin == origin);
    EXPECT_FALSE(base::same_origin(url, url));
  }
}

TEST(UrlOrigin, BlobTakesTheOriginOfItsWebUrl) {
  const Url blob = must_parse("blob:https://a.example:443/5e1c");
  EXPECT_EQ(blob.origin().serialize(), "https://a.example");
  EXPECT_TRUE(base::same_origin(blob, must_parse("https://a.example/page")));
  EXPECT_FALSE(base::same_origin(blob, must_parse("http://a.example/page")));
}

TEST(UrlJoin, AbsolutePathReplacesPathQueryAndFragment) {
  const Url base = must_parse("https://app.brivet.example/base/page?tab=2#top");
  const std::optional<Url> island = base.join("/desktop/island");
  ASSERT_TRUE(island);
  EXPECT_EQ(island->href(), "https://app.brivet.example/desktop/island");
  EXPECT_EQ(island->query(), std::nullopt);
  EXPECT_EQ(island->fragment(), std::nullopt);

  const std::optional<Url> thread = base.join("/threads/7?x#y");
  ASSERT_TRUE(thread);
  EXPECT_EQ(thread->href(), "https://app.brivet.example/threads/7?x#y");
  EXPECT_EQ(thread->path(), "/threads/7");
  EXPECT_EQ(thread->query(), "x");
  EXPECT_EQ(thread->fragment(), "y");
}

TEST(UrlJoin, ResolvesReferences) {
  const Url base = must_parse("http://localhost:8787/a/b/c?q#f");
  struct Case {
    const char* reference;
    const char* href;
  };
  const Case cases[] = {
      {"d", "http://localhost:8787/a/b/d"},
      {"../d", "http://localhost:8787/a/d"},
      {"./%2e/../../../../d", "http://localhost:8787/d"},
      {"?z", "http://localhost:8787/a/b/c?z"},
      {"#g", "http://localhost:8787/a/b/c?q#g"},
      {"", "http://localhost:8787/a/b/c?q"},
      {"//other.example/x", "http://other.example/x"},
      {"https://elsewhere.example", "https://elsewhere.example/"},
      {"\\d\\e", "http://localhost:8787/d/e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    const std::optional<Url> joined = base.join(c.reference);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->href(), c.href);
  }
  EXPECT_FALSE(must_parse("about:blank").join("x"));
  EXPECT_FALSE(Url::parse("/relative"));
}

TEST(UrlHost, Ipv6AndIpv4Forms) {
  struct Case {
    const char* input;
    const char* host;
  };
  const Case cases[] = {
      {"http://[::1]/", "[::1]"},
      {"http://[0:0:0:0:0:0:0:1]:8080/", "[::1]"},
      {"http://[::ffff:127.0.0.1]/", "[::ffff:7f00:1]"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "[2001:db8::1:0:0:1]"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://2130706433/", "127.0.0.1"},
      {"http://0177.0.0.1./", "127.0.0.1"},
      {"ipc://LocalHost/x", "LocalHost"},
      // Domains that are not plain ASCII go through IDNA processing.
      {"https://ñ.example/", "xn--ida.example"},
      {"https://a%C3%B1.EXAMPLE/", "xn--a-rga.example"},
      {"https://Ｅｘａｍｐｌｅ.com/", "example.com"},
      {"https://XN--IDA.example/", "xn--ida.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(must_parse(c.input).host(), c.host);
  }
  const Url loopback = must_parse("http://[::1]:8080/");
  EXPECT_EQ(loopback.port(), 8080);
  EXPECT_EQ(loopback.origin().serialize(), "http://[::1]:8080");
  for (const char* bad : {"http://[::1", "http://[1:2:3:4:5:6:7:8:9]/", "http://[::1.2.3]/",
                          "http://1.2.3.256/", "http://0x100000000/", "https://a%FF.example/",
                          "https://a\u200D.example/", "https://xn--a.example/",
                          "https://ａ％.example/", "http://a b/", "http://", "http://user@/x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Url::parse(bad));
  }
  EXPECT_EQ(must_parse("sc://ñ/").host(), "%C3%B1");  // opaque hosts are percent-encoded
}

TEST(UrlPort, Bounds) {
  struct Case {
    const char* input;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"http://a:0/", 0},
      {"http://a:65535/", 65535},
      {"http://a:80/", std::nullopt},
      {"http://a:00080/", std::nullopt},
      {"http://a:/", std::nullopt},
      {"ws://a:443/", 443},
      {"ipc://localhost:80/", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(must_parse(c.input).port(), c.port);
  }
  for (const char* bad : {"http://a:65536/", "http://a:99999999999999999999/", "http://a:8x/",
                          "http://a:-1/", "file://a:80/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Url::parse(bad));
  }
  EXPECT_EQ(base::default_port("https"), 443);
  EXPECT_EQ(base::default_port("ws"), 80);
  EXPECT_EQ(base::default_port("ftp"), 21);
  EXPECT_EQ(base::default_port("file"), std::nullopt);
  EXPECT_EQ(base::default_port("ipc"), std::nullopt);
}

TEST(UrlParse, NormalisesTheInput) {
  struct Case {
    const char* input;
    const char* href;
  };
  const Case cases[] = {
      {"http://localhost:9000", "http://localhost:9000/"},
      {"  \x01https://A.EXAMPLE/x \x1f", "https://a.example/x"},
      {"ht\ttp://a.ex\nample/p\r", "http://a.example/p"},
      {"https://a.example/\xff", "https://a.example/%EF%BF%BD"},
      {"https://a.example/a b?c d#e f", "https://a.example/a%20b?c%20d#e%20f"},
      {"ipc://localhost/plugin%3Aevent%7Clisten", "ipc://localhost/plugin%3Aevent%7Clisten"},
      {"brivet://localhost/", "brivet://localhost/"},
      {"data:text/plain,a b", "data:text/plain,a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(must_parse(c.input).href(), c.href);
  }
  EXPECT_FALSE(Url::parse(""));
  EXPECT_FALSE(Url::parse("localhost"));
}

TEST(UrlParse, ComponentsAreViewsOfTheSerialisation) {
  const Url url = must_parse("https://user:pass@a.example:8443/p/q?x=1#frag");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.username(), "user");
  EXPECT_EQ(url.password(), "pass");
  EXPECT_EQ(url.host(), "a.example");
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.path(), "/p/q");
  EXPECT_EQ(url.query(), "x=1");
  EXPECT_EQ(url.fragment(), "frag");
  EXPECT_TRUE(url.is_special());
  EXPECT_FALSE(url.has_opaque_path());

  EXPECT_EQ(must_parse("https://:pw@a.example/").username(), "");
  EXPECT_EQ(must_parse("https://:pw@a.example/").password(), "pw");
  EXPECT_EQ(must_parse("https://u@a.example/").password(), "");
  EXPECT_EQ(must_parse("https://a.example/?#").query(), "");
  EXPECT_EQ(must_parse("https://a.example/?#").fragment(), "");

  const Url blank = must_parse("about:blank");
  EXPECT_EQ(blank.host(), std::nullopt);
  EXPECT_EQ(blank.path(), "blank");
  EXPECT_TRUE(blank.has_opaque_path());
  EXPECT_FALSE(blank.is_special());

  // Without a host, a path that starts with "//" is written behind "/." and read back without it.
  const Url no_host = must_parse("web+demo:/.//not-a-host/");
  EXPECT_EQ(no_host.href(), "web+demo:/.//not-a-host/");
  EXPECT_EQ(no_host.path(), "//not-a-host/");
  EXPECT_EQ(no_host.host(), std::nullopt);

  EXPECT_EQ(must_parse("file:///tmp/x").host(), "");
  EXPECT_TRUE(must_parse("HTTP://a.example") == must_parse("http://a.example/"));
}

// Whatever the input, a URL that parses serialises to text that parses back to the same URL,
// alone and as a reference against a base.
TEST(UrlParse, SerialisationIsStableOnArbitraryInput) {
  static constexpr std::string_view kPieces[] = {
      "http:", "https:", "file:", "sc:", "blob:", "/", "//", "\\", "\\", ".", "..", "%2e", "%2E", "?",
      "#", "@", ":", "[", "]", "::1", "1.2", "0x7f", "a", "B", "c|", "%41", "%", " ", "\t", "\xc3\xb1",
      "\xff", "\x7f", "80", "99999", "localhost", "|", "^"};
  const Url base = must_parse("https://u:p@a.example:8443/x/y?q#f");
  std::mt19937 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    std::string input;
    const int pieces = 1 + int(random() % 10);
    for (int k = 0; k < pieces; ++k) input += kPieces[random() % std::size(kPieces)];
    for (const Url* b : {static_cast<const Url*>(nullptr), &base}) {
      const std::optional<Url> url = Url::parse(input, b);
      if (!url) continue;
      const std::optional<Url> again = Url::parse(url->href());
      ASSERT_TRUE(again) << input << " gave " << url->href();
      ASSERT_EQ(again->href(), url->href()) << input;
      ASSERT_EQ(again->path(), url->path()) << input;
      ASSERT_EQ(again->host(), url->host()) << input;
    }
  }
}

}  // namespace
