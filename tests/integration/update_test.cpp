// Self-update in the real app: with nothing installed the page sees no waiting update and cannot
// restart, and the update thread never asks the service that BRIVET_URL names for the feed; a
// signed release from the feed is installed over the bundle and the restart runs it, and releases
// that cannot be installed leave the bundle as it was and nothing beside it.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "base/build_settings.h"
#include "base/process.h"
#include "support/app_runner.h"
#include "update/feed.h"

namespace {

using nlohmann::json;
using testing_support::AppProcess;
using testing_support::eventually;
using testing_support::Standin;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

void run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
  base::ProcessSpec spec{program, args, {}, cwd};
  auto done = base::run_process(spec);
  ASSERT_TRUE(done && done->succeeded()) << program << ": " << (done ? done->err : done.error());
}

std::string base64(const std::string& bytes) {
  std::vector<char> out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  return std::string(out.data());
}

std::string invoke_script(const std::string& command) {
  return "try { return { ok: true, value: await window.__BRIVET__.invoke(" + json(command).dump() +
         ", {}) }; } catch (e) { return { ok: false, error: e }; }";
}

TEST(UpdateIntegration, NothingWaitsAndTheFeedIsNotAskedOfTheChosenService) {
  Standin service;
  AppProcess app(testing_support::AppOptions{.env = {{"BRIVET_URL", service.url("/")}},
                                             .home_files = {}});
  ASSERT_TRUE(service.wait_hello("main")) << app.stderr_text();

  auto ready = service.run_in_page(invoke_script("update_ready"));
  ASSERT_TRUE(ready);
  EXPECT_EQ((*ready)["value"], json({{"ok", true}, {"value", nullptr}}));

  auto restart = service.run_in_page(invoke_script("restart_to_update"));
  ASSERT_TRUE(restart);
  EXPECT_EQ((*restart)["value"], json({{"ok", false}, {"error", "No update is waiting."}}));
  EXPECT_TRUE(app.running());
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "reopen-at"));

  auto stats = json::parse(service.get("/control/feed/stats").value_or("{}"));
  EXPECT_EQ(stats["feed"], 0);
}

// End to end, as the product runs: the app in a bundle's layout, built with the tests' update key,
// against the stand-in's feed over https (a certificate of a test authority, which the test build
// of the app trusts, reached through the stand-in's tunnel under the production host's name).
class UpdateEndToEnd : public ::testing::Test {
 public:
  UpdateEndToEnd() {
    fs::create_directories(program_.parent_path());
    fs::copy_file(BRIVET_TEST_KEY_APP_PATH, program_);
    fs::permissions(program_, fs::perms(0755));
    testing_support::write_file(bundle_ / "Contents/Resources/release.txt", "0.1.5");
    installed_inode_ = inode(program_);
  }

  static fs::path make_certificates(const fs::path& dir) {
    const std::string host(base::build::production_host);
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca = {"req", "-x509"};
    ca.insert(ca.end(), ec.begin(), ec.end());
    ca.insert(ca.end(),
              {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
               "/CN=Brivet test authority", "-addext", "basicConstraints=critical,CA:TRUE",
               "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    run("openssl", ca, dir);
    std::vector<std::string> request = {"req"};
    request.insert(request.end(), ec.begin(), ec.end());
    request.insert(request.end(),
                   {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + host});
    run("openssl", request, dir);
    testing_support::write_file(dir / "server.ext", "subjectAltName=DNS:" + host +
                                                        "\nbasicConstraints=CA:FALSE\n"
                                                        "extendedKeyUsage=serverAuth\n");
    run("openssl",
        {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
         "-CAcreateserial", "-days", "2", "-out", "server.pem", "-extfile", "server.ext"},
        dir);
    return dir;
  }

  // A gzip tar archive of a bundle folder "Brivet.app" that holds `program` as its program (the
  // app as built, or nothing), `release` in Contents/Resources/release.txt, and folders with the
  // `modes` given (relative path -> mode; "" is the bundle folder).
  std::string release_archive(const std::string& program, const std::string& release,
                              const std::map<std::string, unsigned>& modes = {}) {
    testing_support::TempDir dir;
    fs::path top = dir / "Brivet.app";
    testing_support::write_file(top / "Contents/Resources/release.txt", release);
    fs::create_directories(top / "Contents/MacOS");
    if (!program.empty()) {
      fs::copy_file(BRIVET_TEST_KEY_APP_PATH, top / "Contents/MacOS" / program);
      fs::permissions(top / "Contents/MacOS" / program, fs::perms(0755));
    }
    for (auto it = modes.rbegin(); it != modes.rend(); ++it) {  // the deepest first
      fs::permissions(it->first.empty() ? top : top / it->first, fs::perms(it->second));
    }
    // Entries in this order: Contents/Resources comes before the program.
    std::vector<std::string> entries = {"-czf",
                                        "release.tar.gz",
                                        "--no-recursion",
                                        "Brivet.app",
                                        "Brivet.app/Contents",
                                        "Brivet.app/Contents/Resources",
                                        "Brivet.app/Contents/Resources/release.txt",
                                        "Brivet.app/Contents/MacOS"};
    if (!program.empty()) entries.push_back("Brivet.app/Contents/MacOS/" + program);
    run("tar", entries, dir.path());
    for (const auto& [folder, mode] : modes) {
      fs::permissions(folder.empty() ? top : top / folder, fs::perms(0755));
    }
    return testing_support::read_file(dir / "release.tar.gz");
  }

  // The Base64 text of a minisign signature of `bytes` with the tests' update key.
  std::string sign(const std::string& bytes, const std::string& trusted_comment = "version:0.1.6") {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "release.tar.gz", bytes);
    run("minisign",
        {"-S", "-W", "-s", BRIVET_TEST_UPDATE_SECRET_KEY, "-m", "release.tar.gz", "-x",
         "release.minisig", "-t", trusted_comment},
        dir.path());
    return base64(testing_support::read_file(dir / "release.minisig"));
  }

  // Offers `archive` as release 0.1.6 for this build's platform, signed with `signature`.
  void publish(const std::string& archive, const std::string& signature) {
    ASSERT_TRUE(service_.post("/control/feed/archive", archive));
    json manifest = {{"version", "0.1.6"},
                     {"pub_date", "2025-06-01T12:00:00Z"},
                     {"platforms",
                      {{update::build_platform_keys().front(),
                        {{"url", "https://" + std::string(base::build::production_host) +
                                     "/downloads/update.tar.gz"},
                         {"signature", signature}}}}}};
    reply(200, manifest.dump());
  }
  void reply(int status, const std::string& body = "") {
    ASSERT_TRUE(
        service_.post("/control/feed/reply", json{{"status", status}, {"body", body}}.dump()));
  }
  json stats() { return json::parse(service_.get("/control/feed/stats").value_or("{}")); }

  std::unique_ptr<AppProcess> start_app(bool as_nobody = false) {
    std::string tunnel = "http://127.0.0.1:" + std::to_string(service_.tunnel_port());
    testing_support::AppOptions options;
    options.env = {{"BRIVET_URL", service_.url("/")},
                   {"https_proxy", tunnel},
                   {"HTTPS_PROXY", tunnel},
                   {"BRIVET_TEST_UPDATE_CA", (certificates_ / "ca.pem").string()}};
    testing_support::AppProgram program;
    program.executable = program_;
    program.as_nobody = as_nobody;
    program.owned_folders = {apps_.path(), certificates_};
    auto app = std::make_unique<AppProcess>(options, program);
    EXPECT_TRUE(service_.wait_hello("main")) << app->stderr_text();
    return app;
  }

  std::optional<json> update_ready() {
    auto answer = service_.run_in_page(invoke_script("update_ready"));
    if (!answer || !(*answer)["value"].value("ok", false)) return std::nullopt;
    return (*answer)["value"]["value"];
  }

  // Waits for the first attempt to have fetched the archive and ended: what it made beside the
  // bundle is gone again, and a moment more has passed.
  void wait_for_the_attempt() {
    EXPECT_TRUE(eventually([&] { return stats()["download"].get<int>() >= 1; }, 60s));
    EXPECT_TRUE(eventually([&] { return beside() == std::vector<std::string>{"Brivet.app"}; }));
    std::this_thread::sleep_for(2s);
  }

  // What the bundle's folder holds.
  std::vector<std::string> beside() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(apps_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // What a cut-short attempt leaves: an unpacked copy with a read-only folder.
  void leave_an_earlier_attempt() {
    fs::path left = apps_ / ".Brivet.app.update-Zz9Yy8";
    testing_support::write_file(left / "Contents/Resources/release.txt", "half");
    fs::permissions(left / "Contents/Resources", fs::perms(0555));
  }

  // The old bundle, unchanged.
  void expect_old_bundle() {
    EXPECT_EQ(inode(program_), installed_inode_);
    EXPECT_EQ(testing_support::read_file(bundle_ / "Contents/Resources/release.txt"), "0.1.5");
    EXPECT_EQ(beside(), std::vector<std::string>{"Brivet.app"});
  }

  static ino_t inode(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_ino;
  }

  // How many processes run the file now at `program` (a process that runs a file that has since
  // been replaced runs a deleted file, which the system names with " (deleted)").
  static int running(const fs::path& program) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::error_code error;
      auto exe = fs::read_symlink(entry.path() / "exe", error);
      if (!error && exe == program) ++count;
    }
    return count;
  }

  testing_support::TempDir work_;
  testing_support::TempDir apps_;
  fs::path certificates_ = make_certificates(work_.path());
  Standin service_{
      testing_support::TlsFiles{certificates_ / "server.pem", certificates_ / "server.key"}};
  fs::path bundle_ = apps_ / "Brivet.app";
  fs::path program_ = bundle_ / "Contents/MacOS/brivet-desktop";
  ino_t installed_inode_ = 0;
};

TEST_F(UpdateEndToEnd, InstallsASignedReleaseAndRestartsIntoItOnThePageTheUserWasOn) {
  auto release = release_archive("brivet-desktop", "0.1.6");
  publish(release, sign(release));
  auto app = start_app();
  ASSERT_TRUE(eventually([&] { return update_ready() == json("0.1.6"); }, 60s))
      << app->stderr_text();
  EXPECT_EQ(testing_support::read_file(bundle_ / "Contents/Resources/release.txt"), "0.1.6");
  EXPECT_EQ(beside(), std::vector<std::string>{"Brivet.app"});
  EXPECT_EQ(service_.tunnel_targets().front(), std::string(base::build::production_host) + ":443");
  EXPECT_EQ(stats()["feed"], 1);
  EXPECT_EQ(stats()["download"], 1);
  EXPECT_EQ(running(program_), 0);  // the process runs the old program, now deleted

  // The user moves on; the restarted app has nothing more to install.
  reply(204);
  const std::string page = service_.url("/threads/42?tab=files#latest");
  // Its answer may be lost with the page it leaves; the new page's hello tells.
  (void)service_.run_in_page(
      "setTimeout(() => { location.href = " + json(page).dump() + "; }, 300); return true;", "main",
      5s);
  auto on_page = [&] {
    int count = 0;
    for (const auto& hello : json::parse(service_.get("/control/hellos").value_or("[]"))) {
      if (hello.value("channel", "") == "main" && hello.value("url", "") == page) ++count;
    }
    return count;
  };
  ASSERT_TRUE(eventually([&] { return on_page() == 1; }, 30s));
  // The page that was left may still wait for a job for a few seconds, and would take the next
  // one with it: the page now shown answering one means none is left.
  ASSERT_TRUE(eventually(
      [&] {
        auto at = service_.run_in_page("return location.href;", "main", 3s);
        return at && (*at)["value"] == page;
      },
      30s));

  // The command never answers: the process ends in it. A job that a page lost is asked again;
  // asked of the restarted app it would change nothing, as nothing waits there.
  bool restarted = false;
  for (int ask = 0; ask < 3 && !restarted; ++ask) {
    (void)service_.run_in_page(invoke_script("restart_to_update"), "main", 3s);
    restarted = eventually([&] { return on_page() == 2; }, 30s);
  }
  ASSERT_TRUE(restarted) << app->stderr_text();
  EXPECT_EQ(running(program_), 1);  // the new program, from the bundle
  EXPECT_TRUE(app->running());
  EXPECT_FALSE(fs::exists(app->data_dir() / "reopen-at"));
  EXPECT_EQ(update_ready(), json(nullptr));
}

struct Refused {
  const char* name;
  // Arranges the feed; answers whether the attempt downloads an archive.
  std::function<bool(UpdateEndToEnd&)> arrange;
};

void PrintTo(const Refused& refused, std::ostream* out) { *out << refused.name; }

class UpdateRefused : public UpdateEndToEnd, public ::testing::WithParamInterface<Refused> {};

TEST_P(UpdateRefused, InstallsNothingAnnouncesNothingAndLeavesNothing) {
  bool downloads = GetParam().arrange(*this);
  auto app = start_app();
  if (downloads) {
    wait_for_the_attempt();
  } else {
    EXPECT_TRUE(eventually([&] { return stats()["feed"].get<int>() >= 1; }, 60s));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(stats()["download"], 0);
  }
  EXPECT_EQ(update_ready(), json(nullptr));
  expect_old_bundle();
  EXPECT_TRUE(app->running());
}

INSTANTIATE_TEST_SUITE_P(
    Releases, UpdateRefused,
    ::testing::Values(Refused{"TheProgramUnderAnotherName",
                              [](UpdateEndToEnd& t) {
                                auto archive = t.release_archive("brivet", "0.1.6");
                                t.publish(archive, t.sign(archive));
                                return true;
                              }},
                      Refused{"OnlyTheTopFolder",
                              [](UpdateEndToEnd& t) {
                                testing_support::TempDir dir;
                                fs::create_directories(dir / "Brivet.app");
                                run("tar", {"-czf", "top.tar.gz", "Brivet.app"}, dir.path());
                                auto archive = testing_support::read_file(dir / "top.tar.gz");
                                t.publish(archive, t.sign(archive));
                                return true;
                              }},
                      Refused{"ABadSignature",
                              [](UpdateEndToEnd& t) {
                                t.publish(t.release_archive("brivet-desktop", "0.1.6"),
                                          t.sign(t.release_archive("brivet-desktop", "0.1.7")));
                                return true;
                              }},
                      Refused{"AFeedAnswerOf204",
                              [](UpdateEndToEnd& t) {
                                t.reply(204);
                                return false;
                              }}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// As a user who is not root, for whom a read-only folder cannot be moved into another or emptied.
TEST_F(UpdateEndToEnd, InstallsReadOnlyFoldersOverReadOnlyFoldersAsAUserWhoIsNotRoot) {
  fs::permissions(bundle_ / "Contents/Resources", fs::perms(0555));
  fs::permissions(bundle_, fs::perms(0555));
  leave_an_earlier_attempt();
  auto archive =
      release_archive("brivet-desktop", "0.1.6", {{"", 0555}, {"Contents/Resources", 0555}});
  publish(archive, sign(archive));
  auto app = start_app(/*as_nobody=*/true);
  ASSERT_TRUE(eventually([&] { return update_ready() == json("0.1.6"); }, 60s))
      << app->stderr_text();
  EXPECT_EQ(testing_support::read_file(bundle_ / "Contents/Resources/release.txt"), "0.1.6");
  EXPECT_EQ(beside(), std::vector<std::string>{"Brivet.app"});
  struct stat status {};
  ::stat(bundle_.c_str(), &status);
  EXPECT_EQ(status.st_mode & 07777, 0555u);
}

TEST_F(UpdateEndToEnd, ADamagedArchiveAfterAReadOnlyFolderLeavesNothingAsAUserWhoIsNotRoot) {
  leave_an_earlier_attempt();
  // The program is large enough that a cut falls inside it, after the read-only folder
  // Contents/Resources.
  auto archive = release_archive("brivet-desktop", "0.1.6", {{"Contents/Resources", 0555}});
  archive.resize(archive.size() * 2 / 3);
  publish(archive, sign(archive));
  auto app = start_app(/*as_nobody=*/true);
  wait_for_the_attempt();
  EXPECT_EQ(update_ready(), json(nullptr));
  expect_old_bundle();
}

}  // namespace
