/*
 * Tests two steps: finding transcript files below the home folder, and reducing one transcript to
 * its working folder, title and last prompt. Small hand-written transcripts run through both ways
 * of reading and must give the same result. Larger ones are built to the byte, so that lines fall
 * exactly on the borders of the parts that are read. The listing tests then use files with set
 * times to check which names are accepted and in what order they come back. Offsets in the large
 * files depend on each other, so changing one line's length moves all that follows.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>

#include "fixtures.h"
#include "sessions/transcripts.h"
#include "support/temp_dir.h"

namespace {

using fixtures::line;
using fixtures::user;
using nlohmann::json;
using sessions::FileTime;
using sessions::TranscriptSummary;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

// The listing tests need a stem that passes is_session_id, so this must stay 36 characters of hex
// digits and hyphens.
const std::string kId = "0123abcd-0000-4000-8000-00000000aaaa";

struct Expected {
  std::string cwd, title, prompt;
};

// Checks the id here, for every caller, and passes on the other three fields. An absent summary
// stays absent, so a case can expect that too.
std::optional<Expected> summary_of(const std::filesystem::path& path, bool full) {
  auto summary = sessions::parse_transcript(path, full);
  if (!summary) return std::nullopt;
  EXPECT_EQ(summary->id, path.stem().string());
  return Expected{summary->cwd, summary->title, summary->last_prompt};
}

// A failed ASSERT returns from this helper but not from the test, so the remaining cases still
// run; the name tells which one failed.
void expect_summary(const std::optional<Expected>& got, const std::optional<Expected>& want, const std::string& name) {
  ASSERT_EQ(got.has_value(), want.has_value()) << name;
  if (!want) return;
  EXPECT_EQ(got->cwd, want->cwd) << name;
  EXPECT_EQ(got->title, want->title) << name;
  EXPECT_EQ(got->prompt, want->prompt) << name;
}

// The rule is 36 characters, each a hex digit of either case or a hyphen. Where the hyphens stand
// is not checked, which is why 36 hyphens pass.
TEST(IsSessionId, ChecksLengthAndCharacters) {
  EXPECT_TRUE(sessions::is_session_id("8463c716-a2ea-4c14-9efa-87158ebd9f20"));
  EXPECT_TRUE(sessions::is_session_id("8463C716-A2EA-4C14-9EFA-87158EBD9F20"));
  EXPECT_TRUE(sessions::is_session_id(std::string(36, 'f')));
  EXPECT_TRUE(sessions::is_session_id(std::string(36, '-')));
  EXPECT_FALSE(sessions::is_session_id("8463c716-a2ea-4c14-9efa-87158ebd9f2"));
  EXPECT_FALSE(sessions::is_session_id("8463c716-a2ea-4c14-9efa-87158ebd9f200"));
  EXPECT_FALSE(sessions::is_session_id("8463c716-a2ea-4c14-9efa-87158ebd9f2g"));
  // This text is also 36 characters long, so it is refused for its dots and slashes and not for
  // its length.
  EXPECT_FALSE(sessions::is_session_id("../../../../../../../../etc/passwd.."));
  EXPECT_FALSE(sessions::is_session_id(""));
}

// The head keeps what lies before its last line feed and the tail what lies after its first, since
// a line at a cut may be incomplete. Without a line feed there is no complete line to keep. The
// tail's closing line feed stays, the head's goes.
TEST(HeadTailLines, DropThePartialLinesAtTheCuts) {
  EXPECT_EQ(sessions::head_lines("a\nb\npart"), "a\nb");
  EXPECT_EQ(sessions::head_lines("no newline"), "");
  EXPECT_EQ(sessions::head_lines("a\n"), "a");
  EXPECT_EQ(sessions::tail_lines("part\nb\nc"), "b\nc");
  EXPECT_EQ(sessions::tail_lines("no newline"), "");
  EXPECT_EQ(sessions::tail_lines("\nc\n"), "c\n");
}

TEST(TextItems, KeepsOnlyTextItemsWithStringText) {
  // Dropped are the image, the bare string, the number given as text and the object without a
  // type; none of them makes the call fail.
  json items = json::parse(R"([{"type":"text","text":"one"},{"type":"image","source":{}},"loose",
      {"type":"text","text":7},{"type":"text","text":"two"},{"text":"untyped"}])");
  EXPECT_EQ(sessions::text_items(items), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(sessions::text_items(json::object()).empty());
}

// An empty `expected` means that the transcript must give no summary at all.
struct ParseCase {
  std::string name;
  std::string content;
  std::optional<Expected> expected;
};

// The title is the latest title that is not blank, else the latest summary, else the first real
// prompt, and of it only the first line. A summary that is not a string counts as none, while an
// empty one is used and leaves the title empty.
TEST(ParseTranscript, SmallFilesFollowTheLineRules) {
  const std::string cwd_line = line({{"type", "system"}, {"cwd", "/w"}});
  const std::string astral = "\xF0\x9F\x98\x80";
  std::string long_name;
  for (int k = 0; k < 130; ++k) long_name += k == 0 ? astral : "x";
  // The emoji is one character of four bytes. The long name has 130 characters in 133 bytes; cut
  // to 120 characters it keeps the emoji and 119 x, 123 bytes.
  const std::string long_title = astral + std::string(119, 'x');
  const std::string prompt_9000(9000, 'p');
  // Several cases rest on a check of the raw text that comes before the JSON is read. A line with
  // a blank in "type": "user" fails it, unless it has a "cwd" key and the folder is still unknown.
  // The quoted word "tool_result" drops a line wherever it stands. The case with an escaped type
  // carries a nested "type":"user" to get past this check, so that the parsed type can then be
  // seen to count.
  const std::vector<ParseCase> cases = {
      {"one prompt", user("fix the build\nplease", "/w"), Expected{"/w", "fix the build", "fix the build\nplease"}},
      {"first cwd wins, even empty", line({{"cwd", ""}}) + user("go", "/other"), Expected{"", "go", "go"}},
      {"last prompt is the last real one", cwd_line + user("first") + user("  second  "),
       Expected{"/w", "first", "second"}},
      {"blank after the colon never passes", cwd_line + user("real") +
                                                 "{\"type\": \"user\", \"message\": {\"content\": \"spaced\"}}\n",
       Expected{"/w", "real", "real"}},
      {"a tool result anywhere drops the line", cwd_line + user("real") +
                                                    line({{"type", "user"},
                                                          {"message", {{"content", "looks real"}}},
                                                          {"extra", "tool_result"}}),
       Expected{"/w", "real", "real"}},
      {"only the quoted \"tool_result\" drops a line: the bare word is a prompt",
       cwd_line + user("real") + user("why does tool_result fail"),
       Expected{"/w", "real", "why does tool_result fail"}},
      {"once the folder is known, a \"cwd\" key no longer admits a line",
       cwd_line + user("real") +
           "{\"type\": \"user\", \"cwd\": \"/x\", \"message\": {\"content\": \"spaced\"}}\n",
       Expected{"/w", "real", "real"}},
      {"before the folder is known, a \"cwd\" key admits a spaced line",
       "{\"type\": \"user\", \"cwd\": \"/x\", \"message\": {\"content\": \"spaced\"}}\n" + user("later"),
       Expected{"/x", "spaced", "later"}},
      {"prompts beginning with < or blank are not prompts",
       cwd_line + user("real") + user("  <command-name>/clear</command-name>") + user(" \n\t "),
       Expected{"/w", "real", "real"}},
      {"isMeta true excludes, the string \"true\" does not",
       cwd_line + line({{"type", "user"}, {"isMeta", true}, {"message", {{"content", "meta"}}}}) +
           line({{"type", "user"}, {"isMeta", "true"}, {"message", {{"content", "kept"}}}}),
       Expected{"/w", "kept", "kept"}},
      {"sidechain lines are not prompts",
       cwd_line + user("main") + line({{"type", "user"}, {"isSidechain", true}, {"message", {{"content", "Warmup"}}}}),
       Expected{"/w", "main", "main"}},
      {"content array joins its texts",
       cwd_line + line({{"type", "user"},
                        {"message",
                         {{"content", json::array({{{"type", "text"}, {"text", "look"}},
                                                   {{"type", "image"}, {"source", json::object()}},
                                                   {{"type", "text"}, {"text", "at this"}}})}}}}),
       Expected{"/w", "look", "look\nat this"}},
      {"content of another type skips the line",
       cwd_line + user("real") + line({{"type", "user"}, {"message", {{"content", 5}}}}),
       Expected{"/w", "real", "real"}},
      {"customTitle later replaces aiTitle",
       cwd_line + line({{"type", "ai-title"}, {"aiTitle", "Generated"}}) + user("p") +
           line({{"type", "custom-title"}, {"customTitle", "Mine"}}),
       Expected{"/w", "Mine", "p"}},
      {"blank customTitle replaces nothing, even beside an aiTitle",
       cwd_line + line({{"type", "ai-title"}, {"aiTitle", "Generated"}}) + user("p") +
           line({{"type", "custom-title"}, {"customTitle", "  "}, {"aiTitle", "Other"}}),
       Expected{"/w", "Generated", "p"}},
      {"a title key on a line that no filter passes is not seen",
       cwd_line + line({{"type", "assistant"}, {"aiTitle", "Hidden"}}) + user("p"), Expected{"/w", "p", "p"}},
      {"summary names the session without a title", cwd_line + line({{"type", "summary"}, {"summary", "Sum"}}) + user("p"),
       Expected{"/w", "Sum", "p"}},
      {"only the type \"summary\" is a summary line",
       cwd_line + line({{"type", "summary-x"}, {"customTitle", "Hidden"}, {"summary", "Hidden too"}}) + user("p"),
       Expected{"/w", "p", "p"}},
      {"a title and a summary before the working folder is known count",
       line({{"type", "summary"}, {"summary", "Early sum"}}) + line({{"type", "ai-title"}, {"aiTitle", "Early"}}) +
           user("p", "/w"),
       Expected{"/w", "Early", "p"}},
      {"a summary before the working folder is known names the session",
       line({{"type", "summary"}, {"summary", "Early sum"}}) + cwd_line + user("p"), Expected{"/w", "Early sum", "p"}},
      {"a key spelled with an escape is the same key",
       cwd_line + user("p") + R"({"type":"user","customTit\u006ce":"Escaped","message":{"content":"q"}})" + "\n",
       Expected{"/w", "Escaped", "q"}},
      {"a type spelled with an escape is the same type",
       cwd_line + user("p") + R"({"type":"us\u0065r","message":{"content":"esc"},"m":{"type":"user"}})" + "\n",
       Expected{"/w", "p", "esc"}},
      {"a numeric summary clears the earlier one",
       cwd_line + line({{"type", "summary"}, {"summary", "Sum"}}) + line({{"type", "summary"}, {"summary", 3}}) +
           user("p"),
       Expected{"/w", "p", "p"}},
      {"an empty summary gives an empty title", cwd_line + line({{"type", "summary"}, {"summary", ""}}) + user("p"),
       Expected{"/w", "", "p"}},
      {"a long first line is cut to 120 characters", cwd_line + user(long_name + "\nsecond"),
       Expected{"/w", long_title, long_name + "\nsecond"}},
      {"a name beginning with a line feed gives an empty title",
       cwd_line + line({{"type", "custom-title"}, {"customTitle", "\nLater line"}}) + user("p"),
       Expected{"/w", "", "p"}},
      {"the last prompt is cut to 8000 characters", cwd_line + user(prompt_9000),
       Expected{"/w", std::string(120, 'p'), std::string(8000, 'p')}},
      {"invalid JSON lines are skipped", cwd_line + "{\"type\":\"user\",broken\n" + user("p"), Expected{"/w", "p", "p"}},
      {"a line with a number too large is skipped",
       cwd_line + user("p") + "{\"type\":\"user\",\"n\":-1e400,\"message\":{\"content\":\"lost\"}}\n",
       Expected{"/w", "p", "p"}},
      {"CRLF line ends", "{\"cwd\":\"/w\"}\r\n{\"type\":\"user\",\"message\":{\"content\":\"p\"}}\r\n",
       Expected{"/w", "p", "p"}},
      {"a cwd but no real prompt", cwd_line + user("<local-command-stdout>") , std::nullopt},
      {"prompts but no string cwd", line({{"cwd", 5}}) + user("p"), std::nullopt},
      {"empty file", "", std::nullopt},
      {"invalid UTF-8 in a small file", cwd_line + user("p") + "\xFF\n", std::nullopt},
  };
  TempDir dir;
  int k = 0;
  for (const auto& c : cases) {
    // All cases use the same file name, since the stem is the session id, so each gets a folder of
    // its own.
    auto path = dir / ("case" + std::to_string(k++) + "/" + kId + ".jsonl");
    write_file(path, c.content);
    expect_summary(summary_of(path, false), c.expected, c.name + " (head and tail)");
    expect_summary(summary_of(path, true), c.expected, c.name + " (full)");
  }
}

// Neither a missing file nor a folder may throw; both simply give no summary.
TEST(ParseTranscript, UnreadableOrNamelessPathsGiveNothing) {
  TempDir dir;
  EXPECT_FALSE(sessions::parse_transcript(dir / "missing.jsonl", false));
  EXPECT_FALSE(sessions::parse_transcript(dir.path(), false));  // a folder
}

// A file of `size` bytes: a cwd line, filler, and `prompt` as a line that straddles offset 262,144.
std::string straddling_file(std::size_t size) {
  std::string text = line({{"type", "system"}, {"cwd", "/w"}});
  std::string prompt = user("straddling prompt");
  // 262,144 bytes are 256 KiB, the length of the head. Starting half a prompt earlier puts the
  // border in the middle of the line.
  const std::size_t prompt_at = 262'144 - prompt.size() / 2;
  while (text.size() < prompt_at) {
    std::size_t left = prompt_at - text.size();
    // Each round adds at most 100 bytes, line feed included, so the text lands exactly on the
    // wanted offset. With one byte left, just the line feed is added. The prompt therefore always
    // starts a line of its own.
    text += std::string(std::min<std::size_t>(left, 100) - 1, 'f') + "\n";
  }
  text += prompt;
  while (text.size() < size) {
    std::size_t left = size - text.size();
    text += std::string(std::min<std::size_t>(left, 100) - 1, 'f') + "\n";
  }
  return text;
}

TEST(ParseTranscript, FilesUpToOneMebibyteAreReadWhole) {
  TempDir dir;
  auto whole = dir / "a" / (kId + ".jsonl");
  auto split = dir / "b" / (kId + ".jsonl");
  // The limit itself, 1 MiB, still counts as small; the second file is one byte longer and is read
  // as head and tail.
  write_file(whole, straddling_file(1'048'576));
  write_file(split, straddling_file(1'048'577));
  ASSERT_EQ(std::filesystem::file_size(whole), 1'048'576u);
  ASSERT_EQ(std::filesystem::file_size(split), 1'048'577u);
  expect_summary(summary_of(whole, false), Expected{"/w", "straddling prompt", "straddling prompt"}, "1048576");
  // Above the limit, the line across the head's end is cut from both pieces and lost.
  expect_summary(summary_of(split, false), std::nullopt, "1048577");
  // The line is whole in the file, so reading everything finds it again. The loss above comes from
  // the cut alone.
  expect_summary(summary_of(split, true), Expected{"/w", "straddling prompt", "straddling prompt"}, "full");
}

TEST(ParseTranscript, LargeFilesReadHeadAndTailDroppingPartialLines) {
  const std::size_t size = 2'000'000;
  // The tail is 786,432 bytes, so here it starts at 1,213,568. With the 262,144 of the head that
  // makes 1,048,576, the very size up to which files are read whole, so any larger file has an
  // unread gap or a cut.
  const std::size_t tail_start = size - 786'432;
  std::string text = line({{"type", "system"}, {"cwd", "/w"}});
  // Stops exactly at `end` but leaves the last piece without a line feed, so the caller has to add
  // one before the next line.
  auto fill_to = [&](std::size_t end) {
    while (text.size() < end) {
      std::size_t left = end - text.size();
      text += left > 100 ? std::string(99, 'f') + "\n" : std::string(left, 'f');
    }
  };
  // A line whose first part alone is a prompt, cut exactly at the head's end.
  const std::string fake_head = R"({"type":"user","message":{"content":"FAKE-HEAD"}})";
  // The one byte left free is for the line feed added next, so that the fake prompt ends exactly
  // with the head.
  fill_to(262'144 - fake_head.size() - 1);
  text += "\n" + fake_head;
  ASSERT_EQ(text.size(), 262'144u);
  text += " and more\n";
  // Lies between head and tail, so it can show up in a full read only.
  text += user("MIDDLE");
  // A line whose last part alone is a prompt, cut exactly where the tail begins.
  fill_to(tail_start - 10);
  // These are ten bytes, matching the ten left free above. The JSON that follows is thus the first
  // thing in the tail and looks like a whole line, although its line began with the junk.
  text += "\njunk-----";
  ASSERT_EQ(text.size(), tail_start);
  text += R"({"type":"user","message":{"content":"FAKE-TAIL"}})";
  text += "\n";
  // Written by hand because the line has to hold a raw byte that is not valid UTF-8.
  text += "{\"type\":\"user\",\"message\":{\"content\":\"REAL \xFF end\"}}\n";
  fill_to(size - 1);
  text += "\n";
  ASSERT_EQ(text.size(), size);

  TempDir dir;
  auto path = dir / (kId + ".jsonl");
  write_file(path, text);
  // The invalid byte comes back as U+FFFD; neither cut line is taken, nor the unread middle.
  expect_summary(summary_of(path, false), Expected{"/w", "REAL \xEF\xBF\xBD end", "REAL \xEF\xBF\xBD end"}, "head+tail");
  // The full read insists on valid UTF-8.
  expect_summary(summary_of(path, true), std::nullopt, "full, invalid");
  // "REAL " is five characters long, so this is the bad byte itself. Replacing one byte by one
  // keeps the size and all offsets.
  text[text.find("REAL \xFF") + 5] = '?';
  write_file(path, text);
  // With every line seen whole, the two fakes are not valid JSON, because of the text after the
  // first and the junk before the second. MIDDLE is then the first real prompt and gives the
  // title.
  expect_summary(summary_of(path, true), Expected{"/w", "MIDDLE", "REAL ? end"}, "full");
}

// Appends filler lines that no filter passes until `text` is `end` bytes long and ends in "\n".
void pad_lines(std::string& text, std::size_t end) {
  while (text.size() < end) {
    std::size_t left = end - text.size();
    // Inside the loop at least one byte is left, so left - 1 cannot wrap round. The last round
    // adds exactly what is missing.
    text += std::string(left > 100 ? 99 : left - 1, 'f') + "\n";
  }
}

TEST(ParseTranscript, TheHeadIsExactly256KiB) {
  // The prompt's line feed is byte 262,144: a head one byte shorter would cut the line and drop it.
  const std::string prompt = user("head prompt");
  std::string text = line({{"type", "system"}, {"cwd", "/w"}});
  // Padding stops one prompt short of the border, so that the prompt fills the head's last bytes.
  pad_lines(text, 262'144 - prompt.size());
  text += prompt;
  ASSERT_EQ(text.size(), 262'144u);
  pad_lines(text, 2'000'000);
  TempDir dir;
  auto path = dir / (kId + ".jsonl");
  write_file(path, text);
  expect_summary(summary_of(path, false), Expected{"/w", "head prompt", "head prompt"}, "head and tail");
}

TEST(ParseTranscript, TheTailReachesTheLastByte) {
  // A last line without "\n" is a line, and the tail's read ends with the file's last byte.
  const std::string last = R"({"type":"user","message":{"content":"tail prompt"}})";
  std::string text = line({{"type", "system"}, {"cwd", "/w"}});
  // The padding ends in a line feed, so the prompt starts a new line, and the file ends with its
  // closing brace. Dropping an unfinished last line would lose the only prompt.
  pad_lines(text, 1'500'000 - last.size());
  text += last;
  ASSERT_EQ(text.size(), 1'500'000u);
  TempDir dir;
  auto path = dir / (kId + ".jsonl");
  write_file(path, text);
  expect_summary(summary_of(path, false), Expected{"/w", "tail prompt", "tail prompt"}, "head and tail");
}

TEST(ParseTranscript, AFullReadOfALargeFileSeesEveryPart) {
  // Large enough to be checked and swept in pieces: what decides the result lies all over it.
  const std::size_t size = 40 << 20;
  std::string text = line({{"type", "system"}, {"cwd", "/w"}}) + user("first prompt");
  // Ten bytes before the first quarter, so this title line runs across the quarter mark. A reader
  // that split the file there without looking for line ends would break it.
  pad_lines(text, size / 4 - 10);
  text += line({{"type", "ai-title"}, {"aiTitle", "Early title"}});
  // Just past the half, and later than the first title, so this one must win even if the parts are
  // handled out of order.
  pad_lines(text, size / 2 + 3);
  text += line({{"type", "ai-title"}, {"aiTitle", "Middle title"}});
  text += user("a middle prompt");
  pad_lines(text, 3 * size / 4);
  // Remembers where the blank title starts, in the last quarter. Being blank, that title must not
  // replace the one from the middle.
  const std::size_t late = text.size();
  text += line({{"type", "custom-title"}, {"customTitle", "  "}});
  pad_lines(text, size - 100);
  text += user("the last");
  TempDir dir;
  auto path = dir / (kId + ".jsonl");
  write_file(path, text);
  expect_summary(summary_of(path, true), Expected{"/w", "Middle title", "the last"}, "full");
  // One invalid byte in the last quarter makes the full read fail.
  text[late + 5] = '\xFF';
  write_file(path, text);
  expect_summary(summary_of(path, true), std::nullopt, "full, invalid");
}

class ListTranscripts : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv env{"HOME", home.path().c_str()};
  std::filesystem::path projects = home / ".claude/projects";

  // Takes the full file name, unlike a helper that builds it from an id, so that tests can add
  // names that must be refused.
  std::filesystem::path add(const std::string& project, const std::string& name, FileTime time) {
    auto path = projects / project / name;
    write_file(path, user("p", "/w"));
    fixtures::set_mtime(path, time);
    return path;
  }
  std::vector<std::string> listed() {
    std::vector<std::string> names;
    for (const auto& file : sessions::list_transcripts()) {
      // Compares the paths as text and does not resolve links, so a listed link keeps its own
      // name.
      names.push_back(file.path.lexically_relative(projects).string());
    }
    return names;
  }
};

TEST_F(ListTranscripts, NoProjectsFolderGivesNothing) {
  EXPECT_TRUE(sessions::list_transcripts().empty());
  // Opening a file as a folder fails, and that has to end in an empty list just like a missing
  // folder.
  write_file(home / ".claude/projects", "a file, not a folder");
  EXPECT_TRUE(sessions::list_transcripts().empty());
}

// Upper-case ids are accepted, but the extension must be .jsonl in lower case and must come last.
TEST_F(ListTranscripts, KeepsSessionIdStemsWithTheExactExtension) {
  const std::string upper = "ABCDEF01-2345-6789-ABCD-EF0123456789";
  add("p", upper + ".jsonl", {100, 0});
  add("p", kId + ".JSONL", {100, 0});
  add("p", kId + ".json", {100, 0});
  add("p", "agent-a434715.jsonl", {100, 0});
  add("p", kId + ".jsonl.bak", {100, 0});
  add("p/deeper", kId + ".jsonl", {100, 0});  // below a project folder: not searched
  write_file(projects / "loose.jsonl", "");    // not a project folder
  write_file(projects / (kId + ".jsonl"), "");
  EXPECT_EQ(listed(), (std::vector<std::string>{"p/" + upper + ".jsonl"}));
}

// Files 1 and 2 share the second 100, so their nanoseconds decide: 7 comes before 5. The times run
// across both folders, so the order cannot come from sorting each folder alone.
TEST_F(ListTranscripts, NewestFirstBySecondsThenNanoseconds) {
  add("a", "00000000-0000-0000-0000-000000000001.jsonl", {100, 5});
  add("b", "00000000-0000-0000-0000-000000000002.jsonl", {100, 7});
  add("a", "00000000-0000-0000-0000-000000000003.jsonl", {200, 0});
  // A time before 1970 is negative and has to sort as the oldest, not wrap round to the newest.
  add("b", "00000000-0000-0000-0000-000000000004.jsonl", {-5, 0});
  auto files = sessions::list_transcripts();
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].path.stem(), "00000000-0000-0000-0000-000000000003");
  EXPECT_EQ(files[1].path.stem(), "00000000-0000-0000-0000-000000000002");
  EXPECT_EQ(files[1].modified, (FileTime{100, 7}));
  EXPECT_EQ(files[2].path.stem(), "00000000-0000-0000-0000-000000000001");
  EXPECT_EQ(files[3].modified, (FileTime{-5, 0}));
  EXPECT_EQ(files[0].path, projects / "a" / "00000000-0000-0000-0000-000000000003.jsonl");
}

// Sorting by time must be stable, or files with equal times would change places. The same six
// names in two projects give twelve entries, none merged.
TEST_F(ListTranscripts, EqualTimesKeepListingOrderAndDuplicatesStay) {
  for (const std::string project : {"one", "two"}) {
    for (int k = 0; k < 6; ++k) add(project, "00000000-0000-0000-0000-00000000000" + std::to_string(k) + ".jsonl", {50, 0});
  }
  // The expected order is the directory listing's own: projects in listing order, files within each.
  std::vector<std::string> expected;
  for (const auto& project : std::filesystem::directory_iterator(projects)) {
    for (const auto& file : std::filesystem::directory_iterator(project.path())) {
      expected.push_back(file.path().lexically_relative(projects).string());
    }
  }
  EXPECT_EQ(listed(), expected);
  EXPECT_EQ(expected.size(), 12u);
}

// The target's name is not a session id, so the link is the one file listed. It must report its
// own 300 seconds and not the target's 100.
TEST_F(ListTranscripts, ALinkCountsWithItsOwnTime) {
  auto target = add("p", "target.txt", {100, 0});
  auto link = projects / "p" / (kId + ".jsonl");
  std::filesystem::create_symlink(target, link);
  fixtures::set_mtime(link, {300, 0}, true);
  auto files = sessions::list_transcripts();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].modified, (FileTime{300, 0}));
}

}  // namespace
