#include "lib/commands.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "shell/runtime.h"
#include "support/lib_fixture.h"

namespace {

using brivet::CommandKind;
using brivet::dispatch_command;
using brivet::find_command;
using nlohmann::json;
using testing_support::PageReply;
using testing_support::rejected;
using testing_support::resolved;

// A guard against a hang, not a timing expectation.
constexpr auto kHang = std::chrono::seconds(30);

struct Reply {
  bool ok = false;
  std::string body;
  bool on_main = false;     // answered on the app's main thread
  bool on_worker = false;   // answered on a worker of the shared runtime
};

// One call as the shell would deliver it, with an answer that records what the page would get.
struct Dispatched {
  bool handled = false;
  bool answered_on_return = false;  // the answer had been sent when dispatch_command returned
  std::future<Reply> reply;
  // Still open: nothing sent yet, and someone still holds the answer handle.
  bool pending() { return reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready; }
  // Dropped: every copy of the answer handle is gone and nothing was ever sent.
  bool dropped() {
    if (reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    try {
      reply.get();
      return false;
    } catch (const std::future_error& e) {
      return e.code() == std::future_errc::broken_promise;
    }
  }
  Reply get() {
    if (reply.wait_for(kHang) != std::future_status::ready) {
      ADD_FAILURE() << "the call was never answered";
      return {};
    }
    return reply.get();
  }
};

class CommandsTest : public testing_support::LibTest {
 protected:
  CommandsTest() { set_base("https://app.brivet.example/"); }

  // Delivers the call on the main thread, as the shell does.
  Dispatched dispatch(const std::string& name, shell::Payload args = json::object()) {
    auto promise = std::make_shared<std::promise<Reply>>();
    Dispatched out;
    out.reply = promise->get_future();
    shell::memory::MemoryApp& memory = app();
    shell::Call call;
    call.command = name;
    call.args = std::move(args);
    call.window_label = "main";
    call.webview_label = "main";
    call.answer = shell::Answer([promise, &memory](bool ok, std::string body) {
      promise->set_value(Reply{ok, std::move(body), memory.on_main_thread(),
                               shell::Runtime::global().on_worker_thread()});
    });
    shell::Answer answer = call.answer;
    auto ran = memory.run_on_main([&] {
      out.handled = dispatch_command(memory, std::move(call));
      out.answered_on_return = answer.answered();
    });
    EXPECT_TRUE(ran.ok());
    return out;
  }
};

// Holds every worker of the shared runtime until released, so that no task can start meanwhile.
// Waits on destruction until every holding task has let go of its worker.
class HeldWorkers {
 public:
  HeldWorkers() {
    auto& runtime = shell::Runtime::global();
    const std::size_t workers = runtime.worker_count();
    for (std::size_t i = 0; i < workers; ++i) {
      runtime.spawn([state = state_]() -> shell::Task {
        std::unique_lock lock(state->mutex);
        ++state->holding;
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return state->released; });
        --state->holding;
        state->changed.notify_all();
        co_return;
      });
    }
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->holding == workers; });
  }
  ~HeldWorkers() {
    release();
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->holding == 0; });
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t holding = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(CommandTable, KnowsTheTwentyNamesAndTheirKinds) {
  struct Case {
    const char* name;
    CommandKind kind;
  } cases[] = {
      {"notify", CommandKind::Quick},
      {"set_badge", CommandKind::Quick},
      {"set_theme", CommandKind::Quick},
      {"open_in_browser", CommandKind::Quick},
      {"title_bar_double_click", CommandKind::Quick},
      {"environment", CommandKind::Quick},
      {"set_environment", CommandKind::Quick},
      {"set_environment_access", CommandKind::Quick},
      {"claude_sessions", CommandKind::Task},
      {"move_session", CommandKind::Task},
      {"claude_status", CommandKind::Task},
      {"claude_connect", CommandKind::Task},
      {"update_ready", CommandKind::Quick},
      {"restart_to_update", CommandKind::Quick},
      {"island_screen", CommandKind::Quick},
      {"island_layout", CommandKind::Quick},
      {"island_enabled", CommandKind::Quick},
      {"set_island_enabled", CommandKind::Quick},
      {"island_open_thread", CommandKind::Quick},
      {"island_open_brivet", CommandKind::Quick},
  };
  for (const auto& c : cases) {
    const brivet::Command* command = find_command(c.name);
    ASSERT_NE(command, nullptr) << c.name;
    EXPECT_EQ(command->name, c.name);
    EXPECT_EQ(command->kind, c.kind) << c.name;
    // Every line runs the way its kind says.
    EXPECT_EQ(command->quick != nullptr, c.kind == CommandKind::Quick) << c.name;
    EXPECT_EQ(command->task != nullptr, c.kind == CommandKind::Task) << c.name;
  }
}

TEST(CommandTable, MatchesWholeNamesByteForByte) {
  const std::string near_misses[] = {
      "Environment", "environment ", " environment", "environmen", "environments", "",
      "NOTIFY",       "set_badge_",   "claude-sessions", "set_environment_accesss",
      "title_bar_double_clic", "island_open_threads", "plugin:event|listen",
      std::string("notify\0", 7),
  };
  for (const auto& name : near_misses) EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
}

TEST_F(CommandsTest, UnknownNamesAreDroppedUnansweredAndNotHandled) {
  for (const char* name : {"Environment", "environment ", "x", "a_name_longer_than_any_command"}) {
    auto call = dispatch(name);
    EXPECT_FALSE(call.handled) << name;
    EXPECT_FALSE(call.answered_on_return) << name;
    EXPECT_TRUE(call.dropped()) << name;
    // A page never gets that far: no permission names them.
    EXPECT_EQ(page_call(name), rejected("Command " + std::string(name) + " not allowed by ACL"));
  }
}

TEST_F(CommandsTest, QuickCommandAnswersBeforeReturningOnTheMainThread) {
  auto call = dispatch("environment");
  EXPECT_TRUE(call.handled);
  EXPECT_TRUE(call.answered_on_return);
  Reply reply = call.get();
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, "[]");  // this account may not switch
  EXPECT_TRUE(reply.on_main);

  grant_access();
  reply = dispatch("environment").get();
  const std::string listed =
      R"([{"id":"production","name":"Production","current":true},)"
      R"({"id":"staging","name":"Staging","current":false},)"
      R"j({"id":"local","name":"Local (localhost:8787)","current":false}])j";
  EXPECT_EQ(reply.body, listed);
}

TEST_F(CommandsTest, SuccessWithNothingAnswersNull) {
  EXPECT_EQ(page_call("set_environment_access", json{{"allowed", true}}), resolved("null"));
  EXPECT_TRUE(read_data("environment-access").has_value());

  EXPECT_EQ(page_call("set_environment", json{{"id", "staging"}}), resolved("null"));
  EXPECT_EQ(base(), "https://staging.brivet.example/");
}

TEST_F(CommandsTest, ArgumentErrorsReachThePageAsStrings) {
  struct Case {
    const char* command;
    shell::Payload args;
    const char* body;  // the failure as the page receives it: a JSON string
  } cases[] = {
      {"set_environment", json::object(),
       R"("invalid args `id` for command `set_environment`: command set_environment missing required key id")"},
      {"set_environment", json{{"id", 3}},
       R"("invalid args `id` for command `set_environment`: invalid type: integer `3`, expected a string")"},
      {"set_environment_access", json{{"allowed", "yes"}},
       R"("invalid args `allowed` for command `set_environment_access`: invalid type: string \"yes\", expected a boolean")"},
      {"set_environment_access", shell::Bytes{0x7b, 0x7d},
       R"("invalid args `allowed` for command `set_environment_access`: command set_environment_access expected a value for key allowed but the IPC call used a bytes payload")"},
  };
  for (auto& c : cases) {
    // A quick command has answered before the matcher returned.
    auto reply = std::visit(
        [&](auto args) {
          return testing_support::page_call(app(), c.command, std::move(args), "main",
                                            std::chrono::milliseconds::zero());
        },
        c.args);
    EXPECT_EQ(reply, (PageReply{true, false, c.body})) << c.command;
  }
  EXPECT_FALSE(read_data("environment-access").has_value());  // nothing of the command ran
}

TEST_F(CommandsTest, CommandsOwnFailureReachesThePage) {
  EXPECT_EQ(page_call("set_environment", json{{"id", "staging"}}),
            rejected("This account cannot switch environments."));
}

TEST_F(CommandsTest, TaskCommandReturnsFirstAndAnswersLaterFromTheRuntime) {
  HeldWorkers held;  // no task can start until they are released
  auto sessions = dispatch("claude_sessions");
  EXPECT_TRUE(sessions.handled);
  EXPECT_FALSE(sessions.answered_on_return);
  EXPECT_TRUE(sessions.pending());

  // Meanwhile, quick commands still answer at once.
  auto quick = dispatch("environment");
  EXPECT_TRUE(quick.answered_on_return);
  EXPECT_EQ(quick.get().body, "[]");

  held.release();
  Reply reply = sessions.get();
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, "[]");  // a fresh home folder has no sessions
  EXPECT_TRUE(reply.on_worker);
  EXPECT_FALSE(reply.on_main);
}

TEST_F(CommandsTest, TaskCommandArgumentErrorsAnswerFromTheTask) {
  Reply reply = dispatch("move_session", json{{"ticket", "t"}}).get();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body,
            R"("invalid args `sessionId` for command `move_session`: command move_session missing required key sessionId")");
  EXPECT_TRUE(reply.on_worker);
}

TEST_F(CommandsTest, TaskCommandIgnoresItsArguments) {
  EXPECT_EQ(page_call("claude_sessions", shell::Bytes{1, 2}), resolved("[]"));
}

}  // namespace
