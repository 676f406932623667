/*
 * Checks how an installed application bundle is replaced by the contents of a tar.gz archive, and
 * how the bundle is found from the path of its executable. A fixture test starts with an old
 * bundle alone in a temporary folder, hands an archive to the installer, then compares both the
 * files in the bundle and the names beside it, so a leftover work folder fails a test just as a
 * wrong file does. Where folder modes matter, the install runs as a separate program instead of a
 * direct call.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <set>

#include "base/process.h"
#include "base/text.h"
#include "native/notifications.h"
#include "support/temp_dir.h"
#include "update/install.h"
#include "update_fixture.h"

namespace {

namespace fs = std::filesystem;
using update_testing::files_below;
using update_testing::make_archive;

// Folder names are compared with their case, and something must stand before ".app": "Brivet.App",
// "contents" and a folder named just ".app" all give no bundle. The last extension decides, so
// "x.y.app" is a bundle.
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
  // `move` is the step that renames folders; a test passes its own to count the moves or make one
  // fail.
  base::Result<void> install(const std::string& archive,
                             const update::MoveFolder& move = update::rename_folder) {
    return update::install_bundle(archive, bundle_, "Contents/MacOS/brivet", move);
  }
  // Nothing but the bundle is left beside it.
  void expect_alone() {
    // Hidden names are listed too, since directory_iterator skips only "." and "..", so a work
    // folder such as ".Brivet.app.update-a1B2c3" would show up here.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Brivet.app"});
  }
  // Must match what the constructor writes, keyed by the path inside the bundle; tests that expect
  // an untouched bundle compare with it.
  const std::map<std::string, std::string> old_files_ = {{"Contents/Info.plist", "old plist"},
                                                          {"Contents/MacOS/brivet", "old"}};
  // Declared before bundle_, whose initializer reads it. Both are ready when the constructor body
  // writes the old files.
  testing_support::TempDir dir_;
  fs::path bundle_ = dir_ / "Brivet.app";
};

TEST_F(Install, ReplacesTheBundleKeepingItsFolderName) {
  // Info.plist is left out on purpose: the old bundle has one, so equality with `fresh` holds only
  // if the bundle is replaced as a whole and not merged.
  std::map<std::string, std::string> fresh = {{"Contents/MacOS/brivet", "new"},
                                              {"Contents/Resources/page.html", "<p>"}};
  auto archive = make_archive("Whatever.app", fresh);
  auto installed = install(archive);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(files_below(bundle_), fresh);
  expect_alone();
}

TEST_F(Install, KeepsTheExecutableBit) {
  testing_support::TempDir src;
  testing_support::write_file(src / "X.app/Contents/MacOS/brivet", "#!/bin/sh\n");
  ::chmod((src / "X.app/Contents/MacOS/brivet").c_str(), 0755);
  // The system's tar packs a real file here, so the 0755 travels in the archive as tar records it.
  // The relative names resolve against src, the working folder in the last field.
  base::ProcessSpec spec{"tar", {"-czf", "a.tar.gz", "X.app"}, {}, src.path()};
  ASSERT_TRUE(base::run_process(spec));
  ASSERT_TRUE(install(testing_support::read_file(src / "a.tar.gz")));
  // Asks on behalf of the user running the tests. Even root needs at least one execute bit for
  // X_OK on a regular file, so a lost mode is noticed there too.
  EXPECT_EQ(::access((bundle_ / "Contents/MacOS/brivet").c_str(), X_OK), 0);
}

TEST_F(Install, AFailedMoveIntoPlacePutsTheOldBundleBack) {
  int moves = 0;
  auto failing_second = [&](const fs::path& from, const fs::path& to) -> base::Result<void> {
    // Move 1 takes the old bundle aside, move 2 would put the new one in place and fails here, and
    // move 3 brings the old one back, hence the count of 3 below. The error reported is that of
    // move 2.
    if (++moves == 2) return base::err("disk full");
    return update::rename_folder(from, to);
  };
  auto installed =
      install(make_archive("B.app", {{"Contents/MacOS/brivet", "new"}}), failing_second);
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
  // Each call writes over the same t.tar.gz and hands back its bytes, so the cases can share src.
  // EXPECT is used because ASSERT returns without a value, which a lambda returning a string
  // doesn't allow.
  auto tar = [&](std::vector<std::string> args) {
    std::vector<std::string> all = {"-czf", "t.tar.gz"};
    all.insert(all.end(), args.begin(), args.end());
    base::ProcessSpec spec{"tar", all, {}, src.path()};
    EXPECT_TRUE(base::run_process(spec));
    return testing_support::read_file(src / "t.tar.gz");
  };
  // The --transform option rewrites names as they are stored: evil/z goes in as
  // A.app/../../escaped/z, which resolves to one level above the folder it is unpacked in. Reading
  // the file list from /dev/null makes a well-formed archive with no entries.
  struct Case {
    const char* why;
    std::string archive;
  } cases[] = {
      {"not an archive", "plain bytes"},
      {"two top-level folders", tar({"A.app", "B.app"})},
      {"a path leaving the folder", tar({"--transform=s,^evil,A.app/../../escaped,", "evil"})},
      {"an empty archive", tar({"--files-from=/dev/null"})},
  };
  // The bundle isn't rebuilt between cases, so each refusal has to leave it whole for the next
  // one.
  for (const auto& c : cases) {
    EXPECT_FALSE(install(c.archive)) << c.why;
    EXPECT_EQ(files_below(bundle_), old_files_) << c.why;
    expect_alone();
  }
  // expect_alone would notice an "escaped" folder inside dir_; this looks one level higher.
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "escaped"));
}

TEST_F(Install, RefusesABundleWithoutTheRunningProgram) {
  // A link in the program's place, to a program beside it.
  testing_support::TempDir src;
  // The link's target is a real executable in the same bundle, so a check that followed the link
  // would find a program that runs. The refusal has to come from the link itself.
  testing_support::write_file(src / "L.app/Contents/Resources/real", "#!/bin/sh\n");
  fs::permissions(src / "L.app/Contents/Resources/real", fs::perms(0755));
  fs::create_directories(src / "L.app/Contents/MacOS");
  fs::create_symlink("../Resources/real", src / "L.app/Contents/MacOS/brivet");
  base::ProcessSpec spec{"tar", {"-czf", "l.tar.gz", "L.app"}, {}, src.path()};
  ASSERT_TRUE(base::run_process(spec));

  // The last argument of make_archive sets modes by path; 0644 has no execute bit. The path
  // "Contents/MacOS/brivet/brivet" turns the program's own place into a folder.
  struct Case {
    const char* why;
    std::string archive;
  } cases[] = {
      {"the program under another name",
       make_archive("B.app", {{"Contents/MacOS/brivet-desktop", "new"}})},
      {"only the top folder", make_archive("B.app", {})},
      {"a program that may not be run", make_archive("B.app", {{"Contents/MacOS/brivet", "new"}},
                                                     {{"Contents/MacOS/brivet", 0644}})},
      {"a folder in its place", make_archive("B.app", {{"Contents/MacOS/brivet/brivet", "new"}})},
      {"a symbolic link in its place", testing_support::read_file(src / "l.tar.gz")},
  };
  for (const auto& c : cases) {
    auto installed = install(c.archive);
    ASSERT_FALSE(installed) << c.why;
    EXPECT_EQ(installed.error(), "the update holds no program at Contents/MacOS/brivet") << c.why;
    EXPECT_EQ(files_below(bundle_), old_files_) << c.why;
    expect_alone();
  }
}

TEST_F(Install, RemovesWhatAnEarlierAttemptLeftAndNothingElse) {
  // Of the five entries made here only this one may go. "mine" has four characters after the dash
  // where this has six, "Other.app" is another bundle's name, "file00" is a plain file and
  // "link00" is a link to a folder.
  fs::path left = dir_ / ".Brivet.app.update-a1B2c3";
  testing_support::write_file(left / "new/Contents/MacOS/brivet", "half");
  testing_support::TempDir elsewhere;
  testing_support::write_file(elsewhere / "kept", "k");
  fs::create_directory(dir_ / ".Brivet.app.update-mine");
  fs::create_directory(dir_ / ".Other.app.update-a1B2c3");
  testing_support::write_file(dir_ / ".Brivet.app.update-file00", "f");
  fs::create_directory_symlink(elsewhere.path(), dir_ / ".Brivet.app.update-link00");

  ASSERT_TRUE(install(make_archive("B.app", {{"Contents/MacOS/brivet", "new"}})));
  // A set, because directory_iterator gives names in no fixed order.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{".Brivet.app.update-file00", ".Brivet.app.update-link00",
                                          ".Brivet.app.update-mine", ".Other.app.update-a1B2c3",
                                          "Brivet.app"}));
  // Cleaning up through the link would have deleted this file while leaving the link's name in
  // place.
  EXPECT_EQ(testing_support::read_file(elsewhere / "kept"), "k");
}

// Gives the permission bits with setuid, setgid and sticky, without the file type. lstat reads a
// link itself and not its target; when it fails the zeroed struct gives 0, which matches none of
// the expected modes.
unsigned mode_of(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// The install run by a user who is not root (root may change any folder, read-only or not): as
// "nobody" through setpriv when the tests run as root, else as the tests' own user.
class InstallAsUser : public Install {
 protected:
  base::Result<void> install_as_user(const std::string& archive) {
    testing_support::write_file(work_ / "update.tar.gz", archive);
    base::ProcessSpec spec;
    spec.program = BRIVET_TEST_INSTALL_PATH;
    spec.args = {(work_ / "update.tar.gz").string(), bundle_.string(), "Contents/MacOS/brivet"};
    if (::geteuid() == 0) {
      // The program renames entries in dir_ and reads the archive in work_, so "nobody" must own
      // both. This is done on each call, after the test has laid out its files, since those belong
      // to root.
      for (const fs::path& folder : {dir_.path(), work_.path()}) {
        base::ProcessSpec chown{"chown", {"-R", "nobody:nogroup", folder.string()}, {}, {}};
        EXPECT_TRUE(base::run_process(chown));
      }
      // setpriv takes its own options first, then the program and that program's arguments. The
      // program's path must be copied into the arguments before the next line overwrites it.
      spec.args.insert(spec.args.begin(),
                       {"--reuid=nobody", "--regid=nogroup", "--clear-groups", spec.program});
      spec.program = "setpriv";
    }
    auto output = base::run_process(spec);
    // No output means that the program couldn't be run at all. A run that ended badly reports its
    // standard output, trimmed, or its standard error when it printed nothing.
    if (!output) return base::err(output.error());
    std::string said(base::trim_white_space(output->out));
    if (!output->succeeded()) return base::err(said.empty() ? output->err : said);
    return {};
  }
  // What a cut-short attempt leaves: an unpacked copy with a read-only folder.
  void leave_an_earlier_attempt() {
    fs::path left = dir_ / ".Brivet.app.update-Zz9Yy8";
    testing_support::write_file(left / "Contents/Resources/page.html", "<p>");
    // The page is written before the modes change, as a user who isn't root can't add files
    // afterwards. For the same reason the page can't be deleted until Resources is made writable
    // again.
    fs::permissions(left / "Contents/Resources", fs::perms(0555));
    fs::permissions(left, fs::perms(0555));
  }
  testing_support::TempDir work_;
};

TEST_F(InstallAsUser, GivesTheNewBundleItsReadOnlyFoldersOnceItIsInPlace) {
  std::map<std::string, std::string> fresh = {{"Contents/MacOS/brivet", "new"},
                                              {"Contents/Resources/page.html", "<p>"}};
  // The key "" stands for the bundle's top folder. Moving a folder to another parent changes its
  // ".." entry, which needs write permission on the folder itself for a user who isn't root, so
  // 0555 can be set there only after the move.
  auto archive = make_archive("B.app", fresh, {{"", 0555}, {"Contents/Resources", 0555}});
  auto installed = install_as_user(archive);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(files_below(bundle_), fresh);
  EXPECT_EQ(mode_of(bundle_), 0555u);
  EXPECT_EQ(mode_of(bundle_ / "Contents/Resources"), 0555u);
  // No mode was given for Contents, and the read-only modes around it must not spread to it.
  EXPECT_EQ(mode_of(bundle_ / "Contents"), 0755u);
  expect_alone();
}

TEST_F(InstallAsUser, RemovesAnOldBundleWithReadOnlyFolders) {
  // Neither folder lets a user who isn't root remove its entries, so the old bundle can go only
  // after its modes are lifted.
  fs::permissions(bundle_ / "Contents/MacOS", fs::perms(0555));
  fs::permissions(bundle_, fs::perms(0555));
  leave_an_earlier_attempt();
  std::map<std::string, std::string> fresh = {{"Contents/MacOS/brivet", "new"}};
  auto installed = install_as_user(make_archive("B.app", fresh));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(files_below(bundle_), fresh);
  expect_alone();
}

TEST_F(InstallAsUser, AFailedAttemptRemovesWhatItAndEarlierAttemptsMade) {
  // Incompressible bytes, so that a cut through the archive falls inside this file.
  std::mt19937 random(7);
  std::string noise(300000, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  std::string damaged = make_archive(
      "B.app", {{"Contents/Resources/noise.bin", noise}, {"Contents/MacOS/brivet", "new"}},
      {{"Contents/Resources", 0555}});
  // Random bytes barely shrink, so the archive is about 300,000 bytes long and the cut falls near
  // 200,000, well inside noise.bin.
  damaged.resize(damaged.size() * 2 / 3);

  struct Case {
    const char* why;
    std::string archive;
  } cases[] = {
      {"a damaged archive after a read-only folder", damaged},
      {"a read-only bundle without the program",
       make_archive("B.app", {{"Contents/Resources/page.html", "<p>"}},
                    {{"", 0555}, {"Contents", 0555}, {"Contents/Resources", 0555}})},
  };
  for (const auto& c : cases) {
    // Laid down anew on each pass, since the pass before must have removed it.
    leave_an_earlier_attempt();
    EXPECT_FALSE(install_as_user(c.archive)) << c.why;
    EXPECT_EQ(files_below(bundle_), old_files_) << c.why;
    expect_alone();
  }
}

// The archive is good and the parent folder exists, so the missing bundle is the one reason to
// fail: an install replaces a bundle and doesn't create one.
TEST(InstallMissingBundle, FailsWithoutABundleFolder) {
  testing_support::TempDir dir;
  EXPECT_FALSE(update::install_bundle(make_archive("B.app", {{"Contents/MacOS/brivet", "y"}}),
                                      dir / "None.app", "Contents/MacOS/brivet"));
}

}  // namespace
