// Packing one session against a shell script that runs the same git and tar commands, in the
// same repository, and reads the same files (the transcript twice, the bundle and the tar), round
// after round. The session: a transcript cloned from the real CLI records (128 MiB by default)
// in a clone with commits ahead of its pushed base, staged and unstaged changes, and an untracked
// file of random bytes (32 MiB by default). Everything is written below $TMPDIR.
//
//   bench_pack [transcript MiB] [untracked MiB] [--rounds N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "support/transcripts.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The pack's commands, in its order, in one shell: the git facts, the base and its checks, the
// bundle, the diff through a pipe (as the pack captures it), the untracked list and the tar; and
// the pack's reads of the transcript (twice), the bundle and the tar.
std::string floor_script(const bench::MoveFixture& fixture) {
  const std::string q = "'" + fixture.work.string() + "'";
  const std::string t = "'" + (fixture.root / "floor").string() + "'";
  const std::string transcript = "'" + fixture.transcript.string() + "'";
  return "set -e; mkdir -p " + t + "; cd " + q +
         "; cat " + transcript + " > /dev/null"
         "; git rev-parse --show-toplevel > /dev/null; git config --get remote.origin.url > /dev/null"
         "; git rev-parse --abbrev-ref HEAD > /dev/null"
         "; up=$(git rev-parse --verify -q '@{u}' || echo origin/HEAD)"
         "; base=$(git merge-base --end-of-options HEAD \"$up\")"
         "; git branch -r --contains=\"$base\" > /dev/null"
         "; git rev-list --count --end-of-options \"$base\"..HEAD > /dev/null"
         "; git bundle create -q " + t + "/move.bundle --end-of-options \"$base\"..HEAD"
         "; cat " + t + "/move.bundle > /dev/null"
         "; git diff --binary HEAD | cat > /dev/null"
         "; git ls-files --others --exclude-standard > /dev/null"
         "; git ls-files --others --exclude-standard -z | tar -cf " + t + "/untracked.tar --null -T -"
         "; cat " + t + "/untracked.tar > /dev/null"
         "; cat " + transcript + " > /dev/null"
         "; rm -rf " + t;
}

}  // namespace

int main(int argc, char** argv) {
  auto arguments = bench::move_arguments(argc, argv, 7);
  if (!arguments) return 2;
  const auto [transcript_mib, untracked_mib, rounds] = *arguments;

  bench::MoveFixture fixture = bench::make_move_fixture("pack", transcript_mib, untracked_mib);
  const std::string script = floor_script(fixture);

  std::vector<double> pack_ms, floor_ms, peaks;
  std::uint64_t parts = 0;
  const double start_rss = bench::current_rss();
  for (int round = 0; round < rounds; ++round) {
    auto floor_start = Clock::now();
    if (bench::run_shell_script(script) != 0) {
      std::fprintf(stderr, "the floor script failed\n");
      return 1;
    }
    floor_ms.push_back(ms_since(floor_start));

    bench::reset_peak_rss();
    auto pack_start = Clock::now();
    auto packed = pack::pack_session(fixture.session_id);
    pack_ms.push_back(ms_since(pack_start));
    if (!packed) {
      std::fprintf(stderr, "the pack failed: %s\n", packed.error().c_str());
      return 1;
    }
    parts = packed->session.size() + (packed->bundle ? packed->bundle->size() : 0) +
            (packed->diff ? packed->diff->size() : 0) + (packed->untracked ? packed->untracked->size() : 0);
    peaks.push_back((bench::peak_rss() - start_rss) / static_cast<double>(parts));
  }
  const double mib = 1 << 20;
  std::printf("pack of %.1f MiB of parts (transcript %zu MiB, real-shaped; untracked %zu MiB), %d rounds\n",
              static_cast<double>(parts) / mib, transcript_mib, untracked_mib, rounds);
  auto floor = bench::figures(floor_ms);
  bench::print_figures("floor: the same git, tar and reads in sh", floor, "ms");
  bench::print_figures("pack_session", bench::figures(pack_ms), "ms", &floor, "target <= 1.5");
  auto peak = bench::figures(peaks);
  std::printf("peak resident memory during a pack, above the start, per byte of parts: min %.2f median %.2f max %.2f\n",
              peak.min, peak.median, peak.max);
  bench::remove_fixture(fixture);
  return 0;
}
