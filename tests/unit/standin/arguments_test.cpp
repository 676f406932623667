/*
 * Starts the real brivet-standin program as a child process and checks its command line through
 * exit status, standard output and standard error. One helper runs it with given arguments and
 * returns what it had printed and whether it ended; the tests then tell a refusal, the help text
 * and a running service apart by those three values.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/app_runner.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::read_file;
using testing_support::TempDir;

const std::string kUsage =
    "usage: brivet-standin [--port N] [--pages DIR] [--tls-cert FILE --tls-key FILE]\n";

struct StandinRun {
  std::optional<int> status;  // none: still running after the wait
  std::string out, err;
};

// Runs the stand-in until it exits, or until it has printed its port line.
StandinRun run_standin(const std::vector<std::string>& args) {
  // Declared before the process so that it is destroyed after it: the output files' directory
  // outlives the child writing to them.
  TempDir dir;
  std::vector<std::string> argv{BRIVET_STANDIN_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess process(argv, {}, dir / "out", dir / "err");
  StandinRun run;
  testing_support::eventually([&] {
    run.status = process.wait_exit(0ms);
    // A refusal ends the process and a started service prints a line, so either one stops the
    // polling.
    return run.status || read_file(dir / "out").find('\n') != std::string::npos;
  });
  // One that printed and is on its way out (--help) is given a moment to end.
  if (!run.status) run.status = process.wait_exit(300ms);
  run.out = read_file(dir / "out");
  run.err = read_file(dir / "err");
  return run;  // a stand-in that is still running is ended here
}

TEST(StandinArguments, AnythingItDoesNotKnowIsRefusedWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* complaint;
  } cases[] = {
      {{"--bogus"}, "brivet-standin: unknown argument --bogus\n"},
      {{"8787"}, "brivet-standin: unknown argument 8787\n"},
      {{"--port"}, "brivet-standin: --port needs a value\n"},
      {{"--port", "0", "--pages"}, "brivet-standin: --pages needs a value\n"},
      {{"--port", "eighty"}, "brivet-standin: --port takes a number from 0 to 65535, not eighty\n"},
      {{"--port", "65536"}, "brivet-standin: --port takes a number from 0 to 65535, not 65536\n"},
      {{"--port", "-1"}, "brivet-standin: --port takes a number from 0 to 65535, not -1\n"},
      {{"--port", "0", "extra"}, "brivet-standin: unknown argument extra\n"},
  };
  // Every refusal exits with 2 and writes the complaint followed by the usage to standard error;
  // standard output stays empty, so it cannot be mistaken for a port line.
  for (const auto& c : cases) {
    StandinRun run = run_standin(c.args);
    EXPECT_EQ(run.status, 2) << c.args.front();
    EXPECT_EQ(run.err, c.complaint + kUsage) << c.args.front();
    EXPECT_EQ(run.out, "") << c.args.front();
  }
}

TEST(StandinArguments, HelpPrintsTheUsageAndStartsNothing) {
  StandinRun run = run_standin({"--help"});
  EXPECT_EQ(run.status, 0);
  // Usage that was asked for goes to standard output with status 0, unlike the refusals above.
  EXPECT_EQ(run.out, kUsage);
}

TEST(StandinArguments, KnownArgumentsStartTheService) {
  TempDir pages;
  StandinRun run = run_standin({"--pages", pages.path().string(), "--port", "0"});
  // No status means that the service was still running when the wait ended.
  EXPECT_EQ(run.status, std::nullopt) << run.err;
  ASSERT_NE(run.out.find('\n'), std::string::npos);
  // Port 0 was asked for, but the line printed holds a number above 0, the port actually in use.
  EXPECT_GT(std::stoi(run.out), 0);
}

}  // namespace
