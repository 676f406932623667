#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "move_fixture.h"
#include "pack/move.h"
#include "service/environment.h"
#include "shell/memory/memory_app.h"
#include "shell/runtime.h"
#include "support/app_runner.h"
#include "support/loopback.h"
#include "support/page_call.h"

namespace pack_test {
namespace {

using nlohmann::json;
using testing_support::read_file;
using testing_support::Standin;
using testing_support::write_file;

// When ok is false, body holds the failure text as a JSON string; otherwise it is an object with
// the threadId.
struct Reply {
  bool ok = false;
  json body;  // the answer as the page receives it
};

class MoveTest : public MoveFixture {
 protected:
  MoveTest() : no_proxy_("no_proxy", "127.0.0.1,localhost") {
    app_.manage(std::make_shared<brivet::Brivet>(*base::Url::parse(standin_.url_127("/"))));
    testing_support::open_main_page(app_, standin_.url("/"));
  }

  // The main window's page calls the command, and waits for its answer.
  Reply move_with(const json& args) {
    // The call has a 60 second limit because a move runs several git processes and an upload. An
    // unanswered call fails the test and comes back as a default Reply, without parsing a body.
    auto reply =
        testing_support::page_call(app_, "move_session", args, "main", std::chrono::seconds(60));
    EXPECT_TRUE(reply.answered);
    if (!reply.answered) return {};
    return Reply{reply.ok, json::parse(reply.body)};
  }
  Reply move(const std::string& ticket = "ticket-1") {
    return move_with(json{{"sessionId", kSessionId}, {"ticket", ticket}});
  }

  // The "move://progress" payloads emitted so far, in order.
  std::vector<std::string> events() {
    // Every recorded event must be a progress event, so a test that emits anything else through
    // this application fails here.
    return app_.inspect([](auto& records) {
      std::vector<std::string> payloads;
      for (const auto& event : records.events) {
        EXPECT_EQ(event.event, "move://progress");
        EXPECT_FALSE(event.target);  // to every window
        payloads.push_back(event.payload);
      }
      return payloads;
    });
  }

  // Payloads are built as text, not as json, so that comparisons also cover the order of the keys.
  static std::string packing() {
    return std::string("{\"sessionId\":\"") + kSessionId + "\",\"step\":\"packing\"}";
  }
  static std::string uploading(std::uint64_t sent, std::uint64_t total) {
    return std::string("{\"sessionId\":\"") + kSessionId + "\",\"step\":\"uploading\",\"sent\":" +
           std::to_string(sent) + ",\"total\":" + std::to_string(total) + "}";
  }

  json last_move() { return json::parse(standin_.get("/control/moves/last").value_or("null")); }
  // A failed query gives -1, so it cannot pass for "no request arrived".
  int move_count() { return std::stoi(standin_.get("/control/moves/count").value_or("-1")); }
  void script_reply(const json& reply) {
    ASSERT_TRUE(standin_.post("/control/moves/reply", reply.dump()));
  }

  ScopedEnv no_proxy_;
  Standin standin_;
  shell::memory::MemoryApp app_{testing_support::product_builder(),
                                testing_support::product_context()};
};

TEST_F(MoveTest, RoundTripRebuildsTheWorkingTreeFromOriginAndTheParts) {
  make_clone();
  // Two commits that origin does not have, so the pack needs a bundle.
  sh("printf 'two\\n' > b.txt && git add b.txt && git commit -qm two && "
     "printf 'three\\n' >> b.txt && git commit -qam three",
     work());
  // The diff must carry a text change, a file with NUL bytes and 300000 random bytes. Random data
  // does not compress, so the upload is sure to need more than one chunk of 262144 bytes.
  sh("printf 'staged\\n' >> a.txt && git add a.txt && printf 'unstaged\\n' >> src/x.c && "
     "printf '\\000\\001\\002\\377' > blob.bin && git add blob.bin && "
     "head -c 300000 /dev/urandom > big.bin && git add big.bin && git rm -q --cached src/x.c && "
     "git add src/x.c",
     work());
  // Untracked files travel in the tar; spaces, quotes and nested folders check that names survive
  // unchanged.
  write_file(work() / "new file.txt", "spaces\n");
  write_file(work() / "it's \"quoted\".txt", "quotes\n");
  write_file(work() / "deep" / "dir" / "n.txt", "nested\n");
  fs::path transcript = write_transcript(work());

  Reply reply = move("ticket-42");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, json({{"threadId", "thread-1"}}));

  json arrived = last_move();
  EXPECT_EQ(arrived["ticket"], "ticket-42");
  // An empty transfer encoding and a single Content-Length show that the body is sent with its
  // size known beforehand, not in HTTP chunks.
  EXPECT_EQ(arrived["transferEncoding"], "");
  EXPECT_EQ(arrived["contentLengthCount"], 1);
  EXPECT_EQ(arrived["contentType"].get<std::string>().rfind("multipart/form-data; boundary=", 0), 0u);
  std::vector<std::string> names;
  std::uint64_t total = 0;
  for (const auto& part : arrived["parts"]) {
    names.push_back(part["name"]);
    EXPECT_EQ(part["contentType"], "");
    EXPECT_EQ(part["filename"], part["name"] == "meta" ? "" : part["name"]);
    // The progress total covers the file parts only; meta is sent but not counted.
    if (part["name"] != "meta") total += part["size"].get<std::uint64_t>();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"meta", "bundle", "diff", "untracked", "session"}));

  std::string meta = standin_.get("/control/moves/last/meta").value_or("");
  // The raw text is checked because parsing would lose the order of the keys.
  EXPECT_EQ(meta.rfind("{\"agent\":\"claude-code\",\"baseSha\":\"", 0), 0u) << meta;
  json meta_json = json::parse(meta);
  EXPECT_EQ(standin_.get("/control/moves/last/session"), read_file(transcript));

  // Rebuild: the origin at the base commit, then the bundle, the diff and the tar.
  fs::path rebuilt = dir() / "rebuilt";
  for (const char* part : {"bundle", "diff", "untracked"}) {
    write_file(dir() / (std::string(part) + ".part"), standin_.get(std::string("/control/moves/last/") + part).value());
  }
  // The order matters: the bundle's commits are fetched on top of the base, the diff applies to
  // the last of those commits, and the tar adds what git does not track. The && chain stops at the
  // first step that fails.
  sh("git clone -q origin.git rebuilt", dir());
  sh("git checkout -q --detach " + meta_json["baseSha"].get<std::string>() +
         " && git fetch -q ../bundle.part HEAD && git checkout -q --detach FETCH_HEAD && "
         "git apply --binary ../diff.part && tar -xf ../untracked.part",
     rebuilt);
  // tree() leaves out .git, so this compares names and bytes of the files, not which changes were
  // staged.
  EXPECT_EQ(tree(rebuilt), tree(work()));

  // Progress: packing, then the total, then each chunk as it is taken, up to the total.
  auto seen = events();
  // Packing, the zero count and at least two chunks make four.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0], packing());
  EXPECT_EQ(seen[1], uploading(0, total));
  EXPECT_EQ(seen.back(), uploading(total, total));
  std::uint64_t last = 0;
  for (std::size_t i = 2; i < seen.size(); ++i) {
    std::uint64_t sent = json::parse(seen[i])["sent"];
    EXPECT_GT(sent, last);
    EXPECT_LE(sent - last, pack::kChunkSize);
    last = sent;
  }
}

TEST_F(MoveTest, TranscriptOnlyMoveCountsItsChunks) {
  // The first size fills one chunk exactly; the second spills one byte into another, giving the
  // counts 0, 262144, 262145.
  for (std::size_t size : {262144u, 262145u}) {
    SCOPED_TRACE(size);
    // Both rounds share one folder and one application. Without this clean-up the second clone
    // would find its target occupied and the old events would be counted again.
    fs::remove_all(dir() / "home" / ".claude");
    fs::remove_all(work());
    fs::remove_all(origin());
    fs::remove_all(dir() / "seed");
    app_.inspect([](auto& records) { records.events.clear(); return 0; });
    make_clone();
    fs::path transcript = write_transcript(work());
    std::string text = read_file(transcript);
    const std::string open = "{\"type\":\"assistant\",\"pad\":\"", close = "\"}\n";
    // The padding is whatever is missing after the existing text and the fixed ends of the line,
    // so the file hits the size exactly and its last line stays valid JSON.
    std::string pad = open + std::string(size - text.size() - open.size() - close.size(), 'x') + close;
    write_file(transcript, text + pad);
    ASSERT_EQ(fs::file_size(transcript), size);

    Reply reply = move();
    ASSERT_TRUE(reply.ok) << reply.body;
    std::vector<std::string> expected = {packing(), uploading(0, size)};
    if (size > pack::kChunkSize) expected.push_back(uploading(pack::kChunkSize, size));
    expected.push_back(uploading(size, size));
    EXPECT_EQ(events(), expected);
    std::vector<std::string> names;
    json arrived = last_move();
    for (const auto& part : arrived["parts"]) names.push_back(part["name"]);
    // A clean clone level with origin has nothing to put in a bundle, diff or tar, so those parts
    // are left out entirely.
    EXPECT_EQ(names, (std::vector<std::string>{"meta", "session"}));
  }
}

TEST_F(MoveTest, FailingPackGivesOnePackingEventAndNoRequest) {
  // No transcript was written, so the pack fails after announcing itself and before any upload is
  // announced.
  Reply reply = move();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "That session is not on this Mac any more.");
  EXPECT_EQ(events(), std::vector<std::string>{packing()});
  EXPECT_EQ(move_count(), 0);
}

TEST_F(MoveTest, TicketThatCannotBeAHeaderFailsTheSendAfterTwoEvents) {
  make_clone();
  write_transcript(work());
  // A line feed is not allowed in a header value. The ticket is only turned into a header once
  // packing is done, so the uploading event with 0 sent has already gone out.
  Reply reply = move("line\nfeed");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "Brivet could not be reached: failed to parse header value");
  auto seen = events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], packing());
  EXPECT_EQ(json::parse(seen[1])["sent"], 0);
  EXPECT_EQ(move_count(), 0);
}

TEST_F(MoveTest, ArgumentsAreReadBeforeAnythingHappens) {
  Reply reply = move_with(json{{"sessionId", kSessionId}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body,
            "invalid args `ticket` for command `move_session`: command move_session missing "
            "required key ticket");
  reply = move_with(json{{"sessionId", 7}, {"ticket", "t"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body.get<std::string>().rfind("invalid args `sessionId` for command `move_session`: ", 0), 0u);
  // Not even the packing event is emitted when an argument is missing or has the wrong type.
  EXPECT_TRUE(events().empty());
}

TEST_F(MoveTest, ServiceRepliesDecideTheAnswer) {
  make_clone();
  write_transcript(work());
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string answer;  // the thread id, or the failure text
    std::string cut = "";  // how the stand-in breaks the body off, if it does
  };
  // Statuses 200 to 299 need a string threadId, which may be empty. Other statuses pass on a
  // string "error", even an empty one, and fall back to a fixed sentence when there is none. A
  // threadId in a 404 is ignored.
  const Case cases[] = {
      {201, R"({"threadId":"t-9","extra":1})", true, "t-9"},
      {200, R"({"threadId":""})", true, ""},
      {200, R"({"id":"t-9"})", false, "Brivet did not say which thread it opened."},
      {200, R"({"threadId":5})", false, "Brivet did not say which thread it opened."},
      {200, "<html>ok</html>", false, "Brivet did not say which thread it opened."},
      {422, R"({"error":"That ticket has expired."})", false, "That ticket has expired."},
      {500, R"({"error":""})", false, ""},
      {403, R"({"error":3})", false, "Brivet did not take the session."},
      {502, "<html><body>Bad gateway</body></html>", false, "Brivet did not take the session."},
      {404, R"({"threadId":"t-9"})", false, "Brivet did not take the session."},
      // A number too large makes the body no JSON, whatever else it says.
      {500, R"({"error":"Too big.","n":1e999})", false, "Brivet did not take the session."},
      {200, R"({"threadId":"t-9","n":-1e400})", false, "Brivet did not say which thread it opened."},
      // The edges of success.
      {299, R"({"threadId":"t-299"})", true, "t-299"},
      {300, R"({"threadId":"t-299"})", false, "Brivet did not take the session."},
      // A body that breaks off counts as null, whatever part of it arrived.
      {500, R"({"error":"Too big."})", false, "Brivet did not take the session.", "length"},
      {500, R"({"error":"Too big."})", false, "Brivet did not take the session.", "chunked"},
      {200, R"({"threadId":"t-9"})", false, "Brivet did not say which thread it opened.", "length"},
      {201, R"({"threadId":"t-9"})", false, "Brivet did not say which thread it opened.",
       "chunked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body + " " + c.cut);
    script_reply({{"status", c.status}, {"body", c.body}, {"cut", c.cut}});
    Reply reply = move();
    EXPECT_EQ(reply.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(reply.body, json({{"threadId", c.answer}}));
    } else {
      EXPECT_EQ(reply.body, c.answer);
    }
  }
}

// The service's address is read once the pack has ended: an environment switch during the pack
// decides where the move goes.
TEST_F(MoveTest, TheBaseAddressIsReadAfterThePack) {
  make_clone();
  // A tracked file has to differ, or git diff would have nothing to hand to the external diff and
  // the pack would not pause.
  write_file(work() / "a.txt", "changed\n");
  write_transcript(work());
  // git diff inside the pack runs this external diff, which says it has started and then waits.
  write_file(dir() / "ext-diff.sh", "touch '" + (dir() / "started").string() + "'\n"
                                    "while [ ! -e '" + (dir() / "go").string() + "' ]; do sleep 0.05; done\n");
  ScopedEnv external_diff("GIT_EXTERNAL_DIFF", ("/bin/sh " + (dir() / "ext-diff.sh").string()).c_str());
  Standin other;
  // The move runs on another thread so that this one can switch the address while the pack is held
  // up between the "started" and "go" files.
  auto answered = std::async(std::launch::async, [&] { return move(); });
  ASSERT_TRUE(testing_support::eventually([&] { return fs::exists(dir() / "started"); }));
  app_.state<brivet::Brivet>().replace(*base::Url::parse(other.url_127("/")));
  write_file(dir() / "go", "");
  Reply reply = answered.get();
  EXPECT_TRUE(reply.ok) << reply.body;
  // The address in force when the pack began gets no request; the one set during the pack gets the
  // move.
  EXPECT_EQ(move_count(), 0);
  EXPECT_EQ(other.get("/control/moves/count").value_or("-1"), "1");
}

TEST_F(MoveTest, ClosedPortCannotBeReached) {
  // Nothing listens on this port, so the connection is refused; 0 means no such port was found.
  int port = testing_support::closed_loopback_port();
  ASSERT_NE(port, 0);
  app_.state<brivet::Brivet>().replace(
      *base::Url::parse("http://127.0.0.1:" + std::to_string(port) + "/"));

  make_clone();
  write_transcript(work());
  Reply reply = move();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body.get<std::string>().rfind("Brivet could not be reached: Couldn't connect to server", 0), 0u)
      << reply.body;
}

TEST(MoveProgressJson, KeysInFieldOrderAndCountsOnlyWhenGiven) {
  EXPECT_EQ(pack::move_progress_json({"s", "packing", std::nullopt, std::nullopt}),
            R"({"sessionId":"s","step":"packing"})");
  // A count of 0 is still written; only an absent count drops its key.
  EXPECT_EQ(pack::move_progress_json({"s", "uploading", 0, 300015}),
            R"({"sessionId":"s","step":"uploading","sent":0,"total":300015})");
}

}  // namespace
}  // namespace pack_test
