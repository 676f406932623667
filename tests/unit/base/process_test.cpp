#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "base/process.h"
#include "support/temp_dir.h"

namespace {

using base::ProcessSpec;

base::ProcessOutput run_ok(ProcessSpec spec) {
  auto result = base::run_process(spec);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  return result.ok() ? *result : base::ProcessOutput{};
}

TEST(RunProcess, CapturesBothStreamsAndTheExitCode) {
  auto out = run_ok({"/bin/sh", {"-c", "printf 'out\\0bytes'; echo err >&2; exit 3"}, {}, std::nullopt});
  EXPECT_EQ(out.out, std::string("out\0bytes", 9));
  EXPECT_EQ(out.err, "err\n");
  ASSERT_TRUE(out.exit_code.has_value());
  EXPECT_EQ(*out.exit_code, 3);
  EXPECT_FALSE(out.succeeded());
}

TEST(RunProcess, ReportsTheEndingSignal) {
  auto out = run_ok({"/bin/sh", {"-c", "kill -TERM $$"}, {}, std::nullopt});
  EXPECT_FALSE(out.exit_code.has_value());
  EXPECT_EQ(out.signal, SIGTERM);
}

// With SIGCHLD ignored the kernel reaps the child itself and its status is lost: a command that
// failed must not come back as a clean exit.
TEST(RunProcess, ALostExitStatusIsNoSuccess) {
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
  auto out = run_ok({"/bin/sh", {"-c", "echo gone; exit 3"}, {}, std::nullopt});
  ::sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_EQ(out.out, "gone\n");
  EXPECT_FALSE(out.exit_code.has_value());
  EXPECT_FALSE(out.succeeded());
}

TEST(RunProcess, DrainsLargeOutputOnBothStreamsWithoutDeadlock) {
  // 4 MiB on standard error before anything on standard output: a reader that waited on one
  // pipe only would hang here.
  auto out = run_ok({"/bin/sh", {"-c", "head -c 4194304 /dev/zero >&2; head -c 3000000 /dev/zero"}, {}, std::nullopt});
  EXPECT_EQ(out.err.size(), 4194304u);
  EXPECT_EQ(out.out.size(), 3000000u);
}

TEST(RunProcess, CapturesLargeOutputByteForByte) {
  std::string expected;
  for (int k = 1; k <= 300000; ++k) expected += std::to_string(k) + "\n";
  auto out = run_ok({"/bin/sh", {"-c", "seq 1 300000; printf 'tail' >&2"}, {}, std::nullopt});
  EXPECT_EQ(out.out, expected);
  EXPECT_EQ(out.err, "tail");
}

TEST(RunProcess, StandardInputReadsAsEmpty) {
  auto out = run_ok({"/bin/sh", {"-c", "wc -c"}, {}, std::nullopt});
  EXPECT_EQ(std::atoi(out.out.c_str()), 0);
}

TEST(RunProcess, AppliesEnvironmentChangesAndWorkingFolder) {
  testing_support::TempDir dir;
  testing_support::ScopedEnv keep("BRIVET_TEST_KEPT", "kept");
  testing_support::ScopedEnv replaced("BRIVET_TEST_REPLACED", "old");
  auto out = run_ok({"/bin/sh",
                     {"-c", "printf '%s|%s|%s|%s' \"$BRIVET_TEST_KEPT\" \"$BRIVET_TEST_REPLACED\" \"$BRIVET_TEST_ADDED\" \"$PWD\""},
                     {{"BRIVET_TEST_REPLACED", "new"}, {"BRIVET_TEST_ADDED", "added"}},
                     dir.path()});
  EXPECT_EQ(out.out, "kept|new|added|" + dir.path().string());
}

TEST(RunProcess, FindsABareProgramNameInTheChildsPath) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "brivet-hello", "#!/bin/sh\necho hello\n");
  std::filesystem::permissions(dir / "brivet-hello", std::filesystem::perms::owner_all);
  auto out = run_ok({"brivet-hello", {}, {{"PATH", dir.path().string()}}, std::nullopt});
  EXPECT_EQ(out.out, "hello\n");
}

TEST(RunProcess, FailsToStartWithTheOsErrorBeforeAnythingRuns) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "file", "x");
  struct Case {
    ProcessSpec spec;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"/nonexistent/program", {}, {}, std::nullopt}, "No such file or directory (os error 2)"},
      {{"", {}, {}, std::nullopt}, "No such file or directory (os error 2)"},
      {{"brivet-no-such-program", {}, {{"PATH", dir.path().string()}}, std::nullopt},
       "No such file or directory (os error 2)"},
      {{"/bin/sh", {"-c", "touch ran"}, {}, dir / "missing"},
       "No such file or directory (os error 2)"},
      {{"/bin/sh", {"-c", "touch ran"}, {}, dir / "file"}, "Not a directory (os error 20)"},
      // A NUL cuts nothing short: the folder before it exists, yet no folder is named.
      {{"/bin/sh",
        {"-c", "touch ran"},
        {},
        std::filesystem::path(dir.path().string() + std::string("\0/x", 3))},
       "No such file or directory (os error 2)"},
      {{"/bin/sh", {"-c", std::string("touch ran\0; touch cut", 21)}, {}, dir.path()},
       "Invalid argument (os error 22)"},
      {{std::string("/bin/sh\0x", 9), {"-c", "touch ran"}, {}, dir.path()},
       "Invalid argument (os error 22)"},
      {{"/bin/sh", {"-c", "touch ran"}, {{"BRIVET_TEST_CUT", std::string("a\0b", 3)}}, dir.path()},
       "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    auto result = base::run_process(c.spec);
    ASSERT_FALSE(result.ok()) << c.spec.program;
    EXPECT_EQ(result.error(), c.error) << c.spec.program;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "missing" / "ran"));
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

// The child leads a process group of its own, which ends with this process.
TEST(RunProcess, TheChildLeadsAGroupOfItsOwn) {
  auto out = run_ok({"/bin/sh",
                     {"-c", "read -r stat < /proc/$$/stat; set -- ${stat##*) }; echo \"$$ $3\""},
                     {},
                     std::nullopt});
  std::istringstream words(out.out);
  std::string pid, group;
  words >> pid >> group;
  EXPECT_FALSE(pid.empty());
  EXPECT_EQ(pid, group) << out.out;
}

TEST(RunProcess, RunsConcurrentlyFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> outputs(16);
  for (int k = 0; k < 16; ++k) {
    threads.emplace_back([&outputs, k] {
      auto out = base::run_process({"/bin/sh", {"-c", "printf %s \"$0\"", std::to_string(k)}, {}, std::nullopt});
      if (out) outputs[k] = out->out;
    });
  }
  for (auto& t : threads) t.join();
  for (int k = 0; k < 16; ++k) EXPECT_EQ(outputs[k], std::to_string(k));
}

TEST(SpawnDetached, StartsWithoutWaitingAndLeavesNoZombie) {
  testing_support::TempDir dir;
  auto started = base::spawn_detached({"/bin/sh", {"-c", "echo done > marker"}, {}, dir.path()});
  ASSERT_TRUE(started.ok()) << started.error();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (testing_support::read_file(dir / "marker") != "done\n" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing_support::read_file(dir / "marker"), "done\n");
  // The background reaper has collected it: no child of ours is left to wait for.
  bool reaped = false;
  while (!reaped && std::chrono::steady_clock::now() < deadline) {
    // Looks without reaping: ECHILD means no child, live or ended, remains.
    siginfo_t info{};
    reaped = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(reaped);

  auto missing = base::spawn_detached({"/nonexistent/program", {}, {}, std::nullopt});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
