/*
 * Checks how an update feed's answer becomes an offer. A manifest is first parsed and validated as
 * a whole, then choose_release compares its version with the running one and picks the archive for
 * the first matching platform key. The tests cover both steps, the building of those keys, and the
 * date format accepted for pub_date.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "update/feed.h"

namespace {

using nlohmann::json;
using update::choose_release;
using update::parse_manifest;

// Only for version texts known to be valid, since the result is unwrapped without a check.
base::SemVer v(const char* text) { return base::SemVer::parse(text).value(); }

// Fixed rather than taken from the build, so that the choices below come out the same on every
// machine. It holds darwin-x86_64-app first, then darwin-x86_64.
const std::vector<std::string> kDarwin = update::platform_keys("darwin", "x86_64");

json entry(const std::string& url = "https://cdn.example/b.tar.gz") {
  return {{"url", url}, {"signature", "c2ln"}};
}

// The version rule and the leading "v"s: what a running version is offered.
TEST(ReleaseManifest, OffersOnlyAStrictlyNewerVersion) {
  // The name stands in when there is no version, and leading v's are dropped. A pre-release ranks
  // below its release, so 0.2.0-beta.1 is offered 0.2.0 but not the reverse. Build metadata counts
  // as well: build.2 is newer than build.1, although SemVer precedence ignores that part.
  struct Case {
    json manifest;
    const char* running;
    std::optional<std::string> offered;
  } cases[] = {
      {{{"version", "0.1.5"}}, "0.1.5", std::nullopt},
      {{{"version", "0.1.4"}}, "0.1.5", std::nullopt},
      {{{"version", "0.1.6"}}, "0.1.5", "0.1.6"},
      {{{"version", "v0.2.0"}}, "0.1.5", "0.2.0"},
      {{{"name", "v0.2.0"}}, "0.1.5", "0.2.0"},
      {{{"version", "vv1.2.0"}}, "0.1.5", "1.2.0"},
      {{{"version", "0.2.0-beta.1"}}, "0.1.5", "0.2.0-beta.1"},
      {{{"version", "0.2.0"}}, "0.2.0-beta.1", "0.2.0"},
      {{{"version", "0.2.0-beta.1"}}, "0.2.0", std::nullopt},
      {{{"version", "0.2.0+build.2"}}, "0.2.0+build.1", "0.2.0+build.2"},
  };
  for (auto& c : cases) {
    c.manifest["url"] = "https://cdn.example/b.tar.gz";
    c.manifest["signature"] = "c2ln";
    auto manifest = parse_manifest(c.manifest);
    ASSERT_TRUE(manifest) << c.manifest.dump() << ": " << manifest.error();
    // Two layers come back: the outer one says whether choosing failed, the inner optional is
    // empty when there is simply nothing newer.
    auto offered = choose_release(*manifest, v(c.running), kDarwin);
    ASSERT_TRUE(offered) << offered.error();
    // This has to be an ASSERT, as the checks below open the inner optional.
    ASSERT_EQ(offered->has_value(), c.offered.has_value()) << c.manifest.dump();
    if (c.offered) {
      EXPECT_EQ((*offered)->version, *c.offered);
      EXPECT_EQ((*offered)->url, "https://cdn.example/b.tar.gz");
      EXPECT_EQ((*offered)->signature, "c2ln");
    }
  }
}

TEST(ReleaseManifest, RefusesBadManifests) {
  // The darwin entry is complete and only the windows one lacks its signature. The manifest is
  // still refused, so a mistake in one entry shows on every platform, not just on the one it
  // concerns.
  json platforms_bad_other = {{"version", "0.2.0"},
                              {"platforms",
                               {{"darwin-x86_64", entry()},
                                {"windows-x86_64", {{"url", "https://cdn.example/w.zip"}}}}}};
  struct Case {
    const char* why;
    json manifest;
  } cases[] = {
      {"no version", {{"url", "https://a.example/x"}, {"signature", "s"}}},
      {"version not semver", {{"version", "0.2"}, {"url", "https://a.example/x"}, {"signature", "s"}}},
      {"version a number", {{"version", 2}, {"url", "https://a.example/x"}, {"signature", "s"}}},
      {"top-level url without signature", {{"version", "0.2.0"}, {"url", "https://a.example/x"}}},
      {"top-level signature without url", {{"version", "0.2.0"}, {"signature", "s"}}},
      {"a bad entry for another platform", platforms_bad_other},
      {"an entry whose url is not a URL",
       {{"version", "0.2.0"}, {"platforms", {{"darwin-x86_64", entry("not a url")}}}}},
      {"a signature that is not a string",
       {{"version", "0.2.0"},
        {"platforms", {{"darwin-x86_64", {{"url", "https://a.example/x"}, {"signature", 1}}}}}}},
      {"platforms not an object", {{"version", "0.2.0"}, {"platforms", json::array()}}},
      {"pub_date in words",
       {{"version", "0.2.0"}, {"pub_date", "the first of June"}, {"url", "https://a.example/x"},
        {"signature", "s"}}},
      {"not an object", json::array()},
  };
  // Most cases break a single thing in an otherwise complete manifest, so why names the rule that
  // a failure points to.
  for (const auto& c : cases) EXPECT_FALSE(parse_manifest(c.manifest)) << c.why;
  EXPECT_FALSE(update::parse_manifest_text("{not json"));
  // A number too large for a double makes the answer no JSON; it never ends the process.
  auto overflowing = update::parse_manifest_text(
      R"({"version":"0.2.0","url":"https://a.example/x","signature":"s","size":1e999})");
  // 1e999 is valid JSON grammar but lies beyond the range of a double, which ends near 1.8e308;
  // the member is not one the manifest needs, yet the whole text is refused.
  ASSERT_FALSE(overflowing);
  EXPECT_EQ(overflowing.error(), "the feed's answer is not JSON");
}

TEST(ReleaseManifest, PlatformsReplaceTheTopLevelArchiveAndNullMeansAbsent) {
  // The url here is a number, which would be refused if it were looked at; parsing succeeds
  // because platforms takes the place of the top-level archive.
  auto with_platforms = parse_manifest({{"version", "0.2.0"},
                                        {"notes", "fixes"},
                                        {"pub_date", "2025-06-01T12:00:00Z"},
                                        {"url", 7},  // ignored next to platforms
                                        {"platforms", {{"darwin-x86_64", entry()}}}});
  ASSERT_TRUE(with_platforms) << with_platforms.error();
  EXPECT_EQ(with_platforms->notes, "fixes");
  EXPECT_EQ(with_platforms->pub_date, "2025-06-01T12:00:00Z");

  // A null platforms is treated as if it were left out, so the top-level url and signature are
  // used again.
  auto null_platforms = parse_manifest(
      {{"version", "0.2.0"}, {"platforms", nullptr}, {"url", "https://a.example/x"}, {"signature", "s"}});
  ASSERT_TRUE(null_platforms) << null_platforms.error();
  auto offered = choose_release(*null_platforms, v("0.1.5"), kDarwin);
  ASSERT_TRUE(offered && *offered);
  EXPECT_EQ((*offered)->url, "https://a.example/x");
}

TEST(ReleaseManifest, ChoosesThePlatformKeysInOrder) {
  // Gives the url chosen for an older darwin version, or nothing when choose_release fails. The
  // manifest's 0.2.0 is newer than 0.1.5, so only the platform keys decide the outcome.
  auto choose = [](json platforms) -> std::optional<std::string> {
    auto manifest = parse_manifest({{"version", "0.2.0"}, {"platforms", platforms}});
    EXPECT_TRUE(manifest) << manifest.error();
    auto offered = choose_release(*manifest, v("0.1.5"), kDarwin);
    if (!offered) return std::nullopt;
    return (*offered)->url;
  };
  EXPECT_EQ(choose({{"darwin-x86_64", entry("https://a.example/plain")}}), "https://a.example/plain");
  // The -app entry wins because its key comes first in kDarwin; the order of the entries in the
  // manifest has no say.
  EXPECT_EQ(choose({{"darwin-x86_64", entry("https://a.example/plain")},
                    {"darwin-x86_64-app", entry("https://a.example/app")}}),
            "https://a.example/app");
  // The same architecture on another system, or the same system on another architecture, is no
  // match, and having no match is an error rather than an empty offer.
  EXPECT_EQ(choose({{"linux-x86_64", entry()}, {"darwin-aarch64", entry()}}), std::nullopt);
}

TEST(ReleaseManifest, PlatformKeysFollowTheOperatingSystemAndArchitecture) {
  EXPECT_EQ(update::platform_keys("darwin", "x86_64"),
            (std::vector<std::string>{"darwin-x86_64-app", "darwin-x86_64"}));
#if defined(__linux__) && defined(__x86_64__)
  // The keys depend on the machine the test is built for, so the expected values hold only under
  // this condition.
  EXPECT_EQ(update::build_platform_keys(),
            (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
#endif
}

TEST(Rfc3339, AcceptsDateTimesAndRefusesTheRest) {
  // Lower-case t and z, a fraction of a second and a leap second written as 60 are all allowed,
  // and 29 February passes because 2024 is a leap year.
  for (const char* good : {"2025-06-01T12:00:00Z", "2025-06-01t12:00:00z", "2024-02-29T00:00:00+01:00",
                           "2025-06-01T12:00:00.123456-07:30", "2016-12-31T23:59:60Z"}) {
    EXPECT_TRUE(update::is_rfc3339_date_time(good)) << good;
  }
  // Each text misses by one detail: 2025 has no 29 February, hours end at 23, seconds and an
  // offset are required, a point needs digits after it, and the offset needs its colon. The
  // trailing space and the leading plus show that the whole text has to match.
  for (const char* bad : {"the first of June", "2025-06-01", "2025-06-01T12:00Z", "2025-06-01T12:00:00",
                          "2025-02-29T00:00:00Z", "2025-13-01T00:00:00Z", "2025-06-01T24:00:00Z",
                          "2025-06-01T12:00:00.Z", "2025-06-01T12:00:00+0100", "2025-06-01 12:00:00Z",
                          "2025-06-01T12:00:00Z ", "+2025-06-01T12:00:00Z"}) {
    EXPECT_FALSE(update::is_rfc3339_date_time(bad)) << bad;
  }
}

}  // namespace
