#include "base/semver.h"

#include <gtest/gtest.h>

namespace {

using base::SemVer;

SemVer v(const char* text) {
  auto parsed = SemVer::parse(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error());
  return parsed.ok() ? *parsed : SemVer{};
}

TEST(SemVer, ParsesAndWritesCanonicalText) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
  };
  const Case cases[] = {
      {"0.1.5", 0, 1, 5, {}, {}},
      {"10.20.30", 10, 20, 30, {}, {}},
      {"1.0.0-alpha", 1, 0, 0, {"alpha"}, {}},
      {"0.2.0-beta.1", 0, 2, 0, {"beta", "1"}, {}},
      {"1.0.0-0A.is.legal", 1, 0, 0, {"0A", "is", "legal"}, {}},
      {"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
      {"1.0.0+0.build.1-rc.10000aaa-kk-0.1", 1, 0, 0, {}, {"0", "build", "1-rc", "10000aaa-kk-0", "1"}},
      {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = SemVer::parse(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->major, c.major);
    EXPECT_EQ(parsed->minor, c.minor);
    EXPECT_EQ(parsed->patch, c.patch);
    EXPECT_EQ(parsed->pre_release, c.pre);
    EXPECT_EQ(parsed->build, c.build);
    EXPECT_EQ(parsed->to_string(), c.text);
  }
}

TEST(SemVer, RefusesInvalidText) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-01", "1.2.3-", "1.2.3+",
                           "1.2.3-a..b", "1.2.3+a..b", "v1.2.3", " 1.2.3", "1.2.3 ", "1.2.3-a_b", "a.b.c", "-1.2.3",
                           "1.2.-3", "18446744073709551616.0.0", "1.2.3-é"}) {
    EXPECT_FALSE(SemVer::parse(text).ok()) << text;
  }
  // Leading zeros are fine in build metadata.
  EXPECT_TRUE(SemVer::parse("1.2.3+001").ok());
}

TEST(SemVer, Precedence) {
  // Each strictly below the next.
  const char* ordered[] = {"0.1.4", "0.1.5", "0.1.6", "0.2.0-alpha", "0.2.0-alpha.1", "0.2.0-alpha.beta",
                           "0.2.0-beta", "0.2.0-beta.1", "0.2.0-beta.2", "0.2.0-beta.11", "0.2.0-rc.1", "0.2.0",
                           "0.2.0+build.1", "0.2.0+build.2", "0.2.0+build.10", "0.2.0+build.a", "0.10.0",
                           "1.0.0", "2.0.0", "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    for (std::size_t j = i + 1; j < std::size(ordered); ++j) {
      EXPECT_TRUE(v(ordered[i]) < v(ordered[j])) << ordered[i] << " < " << ordered[j];
      EXPECT_TRUE(v(ordered[j]) > v(ordered[i])) << ordered[j] << " > " << ordered[i];
    }
  }
  EXPECT_TRUE(v("0.1.5") == v("0.1.5"));
  EXPECT_TRUE((v("0.1.5") <=> v("0.1.5")) == 0);
  // A running pre-release is offered the release.
  EXPECT_TRUE(v("0.2.0") > v("0.2.0-beta.1"));
  // Build metadata: identifier by identifier, no build lowest, numbers by value.
  EXPECT_TRUE(v("1.0.0+1") < v("1.0.0+1.0"));
  EXPECT_TRUE(v("1.0.0+9") < v("1.0.0+10"));
  EXPECT_FALSE(v("1.0.0+01") == v("1.0.0+1"));
}

}  // namespace
