/*
 * Runs the background update loop against a local service and an in-memory application, from the
 * feed request through download, signature check and install to the announcement. A loop test
 * arranges the feed's answer, starts the loop on a second thread, and polls the service's counters
 * or the end flag to learn how far it has come. Other tests call the updater and its builder
 * directly, to see the exact errors and which feed addresses and keys are accepted.
 */
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "support/app_runner.h"
#include "support/lib_fixture.h"
#include "update/facility.h"
#include "update/loop.h"
#include "update_fixture.h"

namespace {

using nlohmann::json;
using testing_support::eventually;

class UpdateLoop : public testing_support::LibTest {
 protected:
  UpdateLoop() {
    shell::AppContext context = shell::memory::MemoryApp::default_context();
    // Offered versions are measured against this one: publishing "0.1.5" counts as nothing new,
    // "0.2.0" as an update.
    context.package.version = base::SemVer::parse("0.1.5").value();
    // publish signs with the same pair, so its archives verify, while a signature from any other
    // KeyPair is refused.
    context.settings.updater.pubkey = keys_.pubkey();
    app_ = std::make_unique<shell::memory::MemoryApp>(shell::Builder{}, std::move(context));
    app().manage(std::make_shared<update::Ready>());
    testing_support::write_file(bundle_ / "Contents/MacOS/brivet", "old");
  }
  // The loop's thread uses the application and the members below, so it must be joined before they
  // are destroyed. Destroying a std::thread that is still joinable would also end the process.
  ~UpdateLoop() override { stop(); }

  // Publishes `version` with a signed archive holding `files`.
  void publish(const std::string& version, const std::map<std::string, std::string>& files) {
    std::string archive = update_testing::make_archive("Brivet.app", files);
    // The archive goes up before the manifest that points to it, so a feed answer never names
    // bytes that aren't served yet. A failed ASSERT leaves only this method; the test itself goes
    // on.
    ASSERT_TRUE(service_.post("/control/feed/archive", archive));
    json manifest = {
        {"version", version},
        {"pub_date", "2025-06-01T12:00:00Z"},
        {"platforms",
         {{update::build_platform_keys().back(),
           {{"url", service_.url_127("/downloads/update.tar.gz")},
            {"signature", keys_.sign(archive)}}}}}};
    reply(200, manifest.dump());
  }
  void reply(int status, const std::string& body = "") {
    ASSERT_TRUE(service_.post("/control/feed/reply", json{{"status", status}, {"body", body}}.dump()));
  }
  // Without an answer this is an empty object; reading "feed" from it then gives null, and
  // get<int>() on that throws.
  json stats() { return json::parse(service_.get("/control/feed/stats").value_or("{}")); }

  // Runs the loop on a thread of its own, an attempt every `interval`.
  void start(std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
    update::LoopOptions options;
    options.interval = interval;
    update::TestOptions test;
    // The local service is reached over plain http, which the builder refuses unless this is set.
    test.allow_http_feed = true;
    // Places the running program inside the temporary bundle, so that the install replaces that
    // one.
    test.executable = bundle_ / "Contents/MacOS/brivet";
    options.builder = update::UpdaterBuilder::from_context(app().context(), test);
    options.stop = stop_.get_token();
    auto feed = base::Url::parse(service_.url_127("/api/desktop/latest.json")).value();
    // `feed` and `options` are copied into the thread, since both are gone once start returns.
    loop_ = std::thread([this, feed, options] {
      update::update_loop(app(), feed, options);
      // Set whenever the loop returns, after a stop request too, so it shows that the loop ended
      // by itself only while no stop has been asked for.
      ended_ = true;
    });
  }
  // May be called twice, as when a test stops the loop and the destructor runs later: a second
  // stop request does nothing and a joined thread is no longer joinable.
  void stop() {
    stop_.request_stop();
    if (loop_.joinable()) loop_.join();
  }
  std::optional<std::string> ready() { return app().state<update::Ready>().version(); }
  std::vector<shell::memory::EmittedEvent> events() {
    return app().inspect([](auto& r) { return r.events; });
  }

  // Keeps a proxy named in the environment from being used for requests to the local service.
  testing_support::ScopedEnv no_proxy_{"no_proxy", "127.0.0.1,localhost"};
  update_testing::KeyPair keys_;
  testing_support::Standin service_;
  testing_support::TempDir apps_;
  std::filesystem::path bundle_ = apps_ / "Brivet.app";
  std::stop_source stop_;
  std::atomic<bool> ended_{false};
  std::thread loop_;
};

TEST_F(UpdateLoop, AFeedWithNothingNewIsAskedAgainAfterEachIntervalAndNothingIsAnnounced) {
  start();
  // The first request comes at once, so the second and third are the ones that show the interval
  // repeating.
  ASSERT_TRUE(eventually([&] { return stats()["feed"].get<int>() >= 3; }));
  stop();
  EXPECT_EQ(ready(), std::nullopt);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(app().memory_notifications().records().posts.empty());
  EXPECT_EQ(stats()["feedAccept"], "application/json");
  EXPECT_EQ(stats()["feedUserAgent"], "brivet-desktop-updater/0.1.5");
}

TEST_F(UpdateLoop, TheFirstAttemptRunsAtOnceAndTheNextOnlyAfterTheInterval) {
  start(std::chrono::hours(1));
  ASSERT_TRUE(eventually([&] { return stats()["feed"].get<int>() == 1; }));
  // With an interval of one hour, a second request in these 200 ms would mean that the wait is
  // skipped. The destructor then joins the thread, so the loop's wait must also be cut short by
  // the stop token or the test would hang.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(stats()["feed"], 1);
}

TEST_F(UpdateLoop, AnInstalledUpdateIsStoredAnnouncedOnceAndEndsTheLoop) {
  // Published with a leading "v", yet stored and announced as "1.2.0".
  publish("v1.2.0", {{"Contents/MacOS/brivet", "new"}});
  start();
  // Nobody has asked for a stop here, so the flag means that the loop ended on its own after the
  // install.
  ASSERT_TRUE(eventually([&] { return ended_.load(); }));
  EXPECT_EQ(ready(), "1.2.0");
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, "brivet://update-ready");
  EXPECT_EQ(sent[0].payload, R"({"version":"1.2.0"})");
  EXPECT_EQ(sent[0].target, "main");
  EXPECT_EQ(testing_support::read_file(bundle_ / "Contents/MacOS/brivet"), "new");
  auto counted = stats();
  EXPECT_EQ(counted["feed"], 1);
  EXPECT_EQ(counted["download"], 1);
  EXPECT_EQ(counted["downloadAccept"], "application/octet-stream");
  auto posts = app().memory_notifications().records().posts;
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].title, "Brivet 1.2.0 is ready");
  EXPECT_EQ(posts[0].body, "Restart Brivet to use it.");
  EXPECT_EQ(posts[0].identifier.find(':'), std::string::npos);  // no thread to open
}

TEST_F(UpdateLoop, FailedAttemptsInstallNothingAndTheFeedIsAskedAgain) {
  // Each case changes what the service answers, so `arrange` is run just before its own loop and
  // not while the table is built.
  struct Case {
    const char* why;
    std::function<void()> arrange;
  } cases[] = {
      {"the running version",
       [&] { publish("0.1.5", {{"Contents/MacOS/brivet", "new"}}); }},
      {"a download answered 404",
       [&] {
         publish("0.2.0", {{"Contents/MacOS/brivet", "new"}});
         // Takes the place of the answer publish has just set. This one has the flat form, with
         // url and signature beside the version instead of under "platforms", and its url leads to
         // nothing.
         ASSERT_TRUE(service_.post("/control/feed/reply",
                                   json{{"status", 200},
                                        {"body", json{{"version", "0.2.0"},
                                                      {"url", service_.url_127("/missing")},
                                                      {"signature", keys_.sign("x")}}
                                                     .dump()}}
                                       .dump()));
       }},
      {"a signature of another key",
       [&] {
         std::string archive = update_testing::make_archive("B.app", {{"x", "y"}});
         ASSERT_TRUE(service_.post("/control/feed/archive", archive));
         // The signature fits the archive's bytes; only the key that made it is wrong.
         update_testing::KeyPair other;
         reply(200, json{{"version", "0.2.0"},
                         {"url", service_.url_127("/downloads/update.tar.gz")},
                         {"signature", other.sign(archive)}}
                        .dump());
       }},
      {"a status outside 2xx", [&] { reply(500, "{}"); }},
      {"a body that is not JSON", [&] { reply(200, "<html>"); }},
  };
  for (const auto& c : cases) {
    c.arrange();
    int before = stats()["feed"].get<int>();
    start();
    // One request more would show just that an attempt had begun. The loop works on a single
    // thread, so a second one means that the first attempt has run to its end and the checks below
    // see its full outcome.
    EXPECT_TRUE(eventually([&] { return stats()["feed"].get<int>() >= before + 2; })) << c.why;
    stop();
    // A stop source can't be taken back once stop was requested; without a new one the next loop
    // would get a token that is already stopped.
    stop_ = std::stop_source();
    EXPECT_EQ(ready(), std::nullopt) << c.why;
    EXPECT_TRUE(events().empty()) << c.why;
    EXPECT_TRUE(app().memory_notifications().records().posts.empty()) << c.why;
    EXPECT_EQ(testing_support::read_file(bundle_ / "Contents/MacOS/brivet"), "old") << c.why;
  }
}

// Outside an application bundle (as the tests run) the offered archive is still fetched and
// verified; only the install fails, and a bad signature is reported before that.
TEST_F(UpdateLoop, WithoutABundleTheArchiveIsFetchedAndVerifiedButNotInstalled) {
  update::TestOptions test;
  test.allow_http_feed = true;  // and no bundle: the one holding the test executable, which is none
  auto updater = update::UpdaterBuilder::from_context(app().context(), test)
                     .endpoints({service_.url_127("/api/desktop/latest.json")})
                     .build();
  ASSERT_TRUE(updater.ok()) << updater.error();

  publish("0.2.0", {{"Contents/MacOS/brivet", "new"}});
  auto offered = updater->check();
  // Two things can go wrong: the check may fail, or it may succeed with an empty optional, meaning
  // that no update is offered.
  ASSERT_TRUE(offered.ok() && *offered) << (offered.ok() ? "nothing offered" : offered.error());
  auto installed = updater->download_and_install(**offered);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "the application does not run from a bundle");
  EXPECT_EQ(stats()["download"], 1);

  update::OfferedRelease tampered = **offered;
  // Both the key and the signed bytes are wrong here, and the error names the key, so the key is
  // compared before the contents.
  tampered.signature = update_testing::KeyPair().sign("other bytes");
  auto refused = updater->download_and_install(tampered);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the archive was signed with another key");
  // The second call fetches the archive again and doesn't reuse the first download.
  EXPECT_EQ(stats()["download"], 2);
  EXPECT_EQ(testing_support::read_file(bundle_ / "Contents/MacOS/brivet"), "old");
}

TEST(UpdaterBuilder, RefusesAFeedThatIsNotHttps) {
  update_testing::KeyPair keys;
  shell::UpdaterSettings settings{{}, keys.pubkey()};
  // Holds `settings` by reference, so the change of pubkey further down reaches the last call.
  auto builder = [&](std::string feed, bool allow_http) {
    update::TestOptions test;
    test.allow_http_feed = allow_http;
    update::UpdaterBuilder made(settings, base::SemVer{}, test);
    made.endpoints({std::move(feed)});
    return made.build().ok();
  };
  EXPECT_TRUE(builder("https://app.brivet.example/api/desktop/latest.json", false));
  EXPECT_FALSE(builder("http://127.0.0.1:9/api/desktop/latest.json", false));
  EXPECT_FALSE(builder("ftp://app.brivet.example/latest.json", false));
  // Allowing http admits that one scheme besides https, not every other.
  EXPECT_FALSE(builder("ftp://app.brivet.example/latest.json", true));
  EXPECT_TRUE(builder("http://127.0.0.1:9/api/desktop/latest.json", true));
  // The address is a good one, so this failure comes from the key: it is parsed when the updater
  // is built, not at the first check.
  settings.pubkey = "not a key";
  EXPECT_FALSE(builder("https://app.brivet.example/api/desktop/latest.json", false));
}

using FeedAddress = testing_support::LibTest;

TEST_F(FeedAddress, IsAlwaysTheProductionOne) {
  // Two other addresses are set, one in the environment and one through set_base; the feed follows
  // neither.
  testing_support::ScopedEnv url("BRIVET_URL", "http://localhost:5173/");
  set_base("https://staging.brivet.example/");
  EXPECT_EQ(update::feed_address()->href(), "https://app.brivet.example/api/desktop/latest.json");
}

}  // namespace
