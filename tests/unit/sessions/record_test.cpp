/*
 * Checks how a transcript summary, a file time, git facts and optional desktop data are merged
 * into one session record and written as JSON. The inputs are built by hand, so no transcript,
 * repository or clock is involved. The time format is tested by itself first, since the later
 * tests expect its text inside whole records. The JSON is compared both as exact text and key by
 * key, which fixes the order of the keys as well as their values.
 */
#include <gtest/gtest.h>

#include "sessions/record.h"

namespace {

using sessions::FileTime;

// The fraction has no digits, or 3, 6 or 9 of them: the shortest group of three that loses
// nothing. Half a second is therefore .500 and not .5, and 1'000 ns is .000001.
TEST(UpdatedAt, WritesUtcWithTheShortestExactFraction) {
  struct Case {
    FileTime time;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{1'700'000'000, 0}, "2023-11-14T22:13:20+00:00"},
      {{1'700'000'000, 500'000'000}, "2023-11-14T22:13:20.500+00:00"},
      {{1'700'000'000, 123'456'000}, "2023-11-14T22:13:20.123456+00:00"},
      {{1'700'000'000, 1}, "2023-11-14T22:13:20.000000001+00:00"},
      {{1'700'000'000, 999'999'999}, "2023-11-14T22:13:20.999999999+00:00"},
      {{0, 1'000}, "1970-01-01T00:00:00.000001+00:00"},
      {{-1, 0}, "1969-12-31T23:59:59+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(sessions::updated_at(c.time), c.text);
}

TEST(SessionRecord, TakesTheDesktopTitleAndParentOverTheTranscript) {
  sessions::TranscriptSummary summary{"id-1", "/w", "Transcript title", "the prompt"};
  sessions::GitFacts facts{"/w", "https://example.com/r.git", "main", std::nullopt, std::nullopt};
  const std::string long_title(150, 't');

  auto plain = sessions::session_record(summary, {1'700'000'000, 0}, facts, std::nullopt);
  EXPECT_EQ(plain.title, "Transcript title");
  EXPECT_EQ(plain.parent, std::nullopt);
  EXPECT_EQ(plain.updated_at, "2023-11-14T22:13:20+00:00");

  auto untitled = sessions::session_record(summary, {1, 0}, facts, sessions::DesktopSessionInfo{std::nullopt, "p-1"});
  EXPECT_EQ(untitled.title, "Transcript title");
  EXPECT_EQ(untitled.parent, "p-1");

  // At 150 characters this is longer than the 120 that a title taken from a transcript may have;
  // that limit does not apply to desktop titles.
  auto titled = sessions::session_record(summary, {1, 0}, facts, sessions::DesktopSessionInfo{long_title, std::nullopt});
  EXPECT_EQ(titled.title, long_title);  // not cut
}

TEST(SessionRecord, JsonHasTheElevenKeysInOrderWithNulls) {
  sessions::TranscriptSummary summary{"id-1", "/w", "T \"quoted\"", "line\nbreak"};
  sessions::GitFacts gone{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "gone"};
  auto record = sessions::session_record(summary, {1'700'000'000, 500'000'000}, gone, std::nullopt);
  // Comparing the whole text also pins that missing values are written as null instead of being
  // left out, and that quotes and line feeds are escaped.
  EXPECT_EQ(sessions::records_json({record}),
            R"([{"id":"id-1","cwd":"/w","root":null,"title":"T \"quoted\"","parent":null,)"
            R"("lastPrompt":"line\nbreak","updatedAt":"2023-11-14T22:13:20.500+00:00","remote":null,)"
            R"("branch":null,"appId":null,"blocked":"gone"}])");
  sessions::GitFacts app{"/r", std::nullopt, "main", "app-1", std::nullopt};
  auto json = sessions::to_json(sessions::session_record(summary, {0, 0}, app, sessions::DesktopSessionInfo{"D", "P"}));
  std::vector<std::string> keys;
  // The loop sees the keys in the order the object holds them, so to_json must return a type that
  // keeps insertion order; a plain nlohmann::json would sort them by name.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "cwd", "root", "title", "parent", "lastPrompt", "updatedAt", "remote",
                                            "branch", "appId", "blocked"}));
  EXPECT_EQ(json["root"], "/r");
  EXPECT_EQ(json["appId"], "app-1");
  EXPECT_EQ(json["parent"], "P");
  EXPECT_TRUE(json["blocked"].is_null());
  EXPECT_EQ(sessions::records_json({}), "[]");
}

}  // namespace
