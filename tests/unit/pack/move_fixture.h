// A home folder with a Claude Code transcript, a bare "origin" and a clone of it, and a move
// folder of its own (TMPDIR), for the pack and move tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/process.h"
#include "support/temp_dir.h"

namespace pack_test {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

inline constexpr const char* kSessionId = "0b7f3e2a-1c4d-4e5f-8a9b-0c1d2e3f4a5b";

// Runs `line` with /bin/sh in `cwd`; the test fails when it does not exit with 0.
inline std::string sh(const std::string& line, const fs::path& cwd) {
  base::ProcessSpec spec{"/bin/sh", {"-c", line}, {}, cwd};
  auto out = base::run_process(spec);
  EXPECT_TRUE(out.ok()) << line;
  if (!out.ok()) return {};
  EXPECT_TRUE(out->succeeded()) << line << "\n" << out->err;
  std::string text = out->out;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Every file below `root` but .git, by relative path, with its bytes.
inline std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) {
      files[fs::relative(it->path(), root).string()] = testing_support::read_file(it->path());
    }
  }
  return files;
}

class MoveFixture : public ::testing::Test {
 protected:
  MoveFixture()
      : home_env_("HOME", (dir_ / "home").c_str()),
        tmp_env_("TMPDIR", (dir_ / "tmp").c_str()),
        author_("GIT_AUTHOR_NAME", "Test"),
        author_mail_("GIT_AUTHOR_EMAIL", "test@example.invalid"),
        committer_("GIT_COMMITTER_NAME", "Test"),
        committer_mail_("GIT_COMMITTER_EMAIL", "test@example.invalid"),
        no_system_("GIT_CONFIG_NOSYSTEM", "1") {
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "tmp");
  }

  ~MoveFixture() override {
    // Nothing of a pack may stay behind, after success or failure.
    if (fs::exists(dir_ / "tmp")) {
      EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the move folder was left behind";
    }
  }

  fs::path dir() const { return dir_.path(); }
  fs::path work() const { return dir_ / "work"; }
  fs::path origin() const { return dir_ / "origin.git"; }

  // origin.git with one pushed commit on main (a.txt), and "work", a clone tracking origin/main.
  void make_clone() {
    sh("git init -q --bare -b main origin.git", dir());
    sh("git init -q -b main seed && cd seed && printf 'one\\n' > a.txt && mkdir -p src && "
       "printf 'int x;\\n' > src/x.c && git add -A && git commit -qm base && "
       "git remote add origin ../origin.git && git push -q origin main",
       dir());
    sh("git clone -q origin.git work", dir());
  }

  // The session's transcript, naming `cwd` as its working folder.
  fs::path write_transcript(const fs::path& cwd, const std::string& project = "-work",
                            const std::string& id = kSessionId) {
    nlohmann::json first = {{"type", "user"},
                            {"cwd", cwd.string()},
                            {"message", {{"content", "Carry this on in the cloud"}}}};
    nlohmann::json second = {{"type", "assistant"}, {"message", {{"content", "Sure."}}}};
    fs::path path = dir_ / "home" / ".claude" / "projects" / project / (id + ".jsonl");
    testing_support::write_file(path, first.dump() + "\n" + second.dump() + "\n");
    return path;
  }

  std::string head(const fs::path& repo) const { return sh("git rev-parse HEAD", repo); }

  TempDir dir_;

 private:
  ScopedEnv home_env_, tmp_env_, author_, author_mail_, committer_, committer_mail_, no_system_;
};

}  // namespace pack_test
