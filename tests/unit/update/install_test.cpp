#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/process.h"
#include "native/notifications.h"
#include "support/temp_dir.h"
#include "update/install.h"
#include "update_fixture.h"

namespace {

namespace fs = std::filesystem;
using update_testing::files_below;
using update_testing::make_archive;

TEST(RunningBundle, IsTheAppFolderAboveContentsMacOS) {
  struct Case {
    const char* executable;
    std::optional<const char*> bundle;
  } cases[] = {
      {"/Applications/Brivet.app/Contents/MacOS/brivet", "/Applications/Brivet.app"},
      {"/opt/x.y.app/Contents/MacOS/x", "/opt/x.y.app"},
      {"./target/brivet", std::nullopt},
      {"/Applications/Brivet.App/Contents/MacOS/brivet", std::nullopt},
      {"/Applications/.app/Contents/MacOS/brivet", std::nullopt},
      {"/Applications/Brivet.app/Contents/Resources/brivet", std::nullopt},
      {"/Applications/Brivet.app/contents/MacOS/brivet", std::nullopt},
      {"/Contents/MacOS/brivet", std::nullopt},
  };
  for (const auto& c : cases) {
    auto bundle = brivet::app_bundle_of(c.executable);
    if (c.bundle) {
      EXPECT_EQ(bundle, fs::path(*c.bundle)) << c.executable;
    } else {
      EXPECT_EQ(bundle, std::nullopt) << c.executable;
    }
  }
}

class Install : public ::testing::Test {
 protected:
  Install() {
    testing_support::write_file(bundle_ / "Contents/MacOS/brivet", "old");
    testing_support::write_file(bundle_ / "Contents/Info.plist", "old plist");
  }
  // Nothing but the bundle is left beside it.
  void expect_alone() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Brivet.app"});
  }
  const std::map<std::string, std::string> old_files_ = {{"Contents/Info.plist", "old plist"},
                                                          {"Contents/MacOS/brivet", "old"}};
  testing_support::TempDir dir_;
  fs::path bundle_ = dir_ / "Brivet.app";
};

TEST_F(Install, ReplacesTheBundleKeepingItsFolderName) {
  std::map<std::string, std::string> fresh = {{"Contents/MacOS/brivet", "new"},
                                              {"Contents/Resources/page.html", "<p>"}};
  auto archive = make_archive("Whatever.app", fresh);
  auto installed = update::install_bundle(archive, bundle_);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(files_below(bundle_), fresh);
  expect_alone();
}

TEST_F(Install, KeepsTheExecutableBit) {
  testing_support::TempDir src;
  testing_support::write_file(src / "X.app/Contents/MacOS/brivet", "#!/bin/sh\n");
  ::chmod((src / "X.app/Contents/MacOS/brivet").c_str(), 0755);
  base::ProcessSpec spec{"tar", {"-czf", "a.tar.gz", "X.app"}, {}, src.path()};
  ASSERT_TRUE(base::run_process(spec));
  ASSERT_TRUE(update::install_bundle(testing_support::read_file(src / "a.tar.gz"), bundle_));
  EXPECT_EQ(::access((bundle_ / "Contents/MacOS/brivet").c_str(), X_OK), 0);
}

TEST_F(Install, AFailedMoveIntoPlacePutsTheOldBundleBack) {
  int moves = 0;
  auto failing_second = [&](const fs::path& from, const fs::path& to) -> base::Result<void> {
    if (++moves == 2) return base::err("disk full");
    return update::rename_folder(from, to);
  };
  auto installed =
      update::install_bundle(make_archive("B.app", {{"Contents/MacOS/brivet", "new"}}), bundle_,
                             failing_second);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "disk full");
  EXPECT_EQ(moves, 3);
  EXPECT_EQ(files_below(bundle_), old_files_);
  expect_alone();
}

TEST_F(Install, ArchivesThatCannotBeInstalledLeaveTheOldBundleAlone) {
  testing_support::TempDir src;
  testing_support::write_file(src / "A.app/x", "a");
  testing_support::write_file(src / "B.app/y", "b");
  testing_support::write_file(src / "evil/z", "z");
  auto tar = [&](std::vector<std::string> args) {
    std::vector<std::string> all = {"-czf", "t.tar.gz"};
    all.insert(all.end(), args.begin(), args.end());
    base::ProcessSpec spec{"tar", all, {}, src.path()};
    EXPECT_TRUE(base::run_process(spec));
    return testing_support::read_file(src / "t.tar.gz");
  };
  struct Case {
    const char* why;
    std::string archive;
  } cases[] = {
      {"not an archive", "plain bytes"},
      {"two top-level folders", tar({"A.app", "B.app"})},
      {"a path leaving the folder", tar({"--transform=s,^evil,A.app/../../escaped,", "evil"})},
      {"an empty archive", tar({"--files-from=/dev/null"})},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(update::install_bundle(c.archive, bundle_)) << c.why;
    EXPECT_EQ(files_below(bundle_), old_files_) << c.why;
    expect_alone();
  }
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "escaped"));
}

TEST(InstallMissingBundle, FailsWithoutABundleFolder) {
  testing_support::TempDir dir;
  EXPECT_FALSE(update::install_bundle(make_archive("B.app", {{"x", "y"}}), dir / "None.app"));
}

}  // namespace
