// Benchmark of the session scan on a generated home folder: 300 transcripts cloned from the
// records of the real CLI transcripts in tests/data (most of a few KiB to 300 KiB, a few large
// ones of 2 to 50 MiB), in 40 project folders whose sessions ran in 40 git repositories with an
// origin remote.
//
// Each round runs in a fresh process, so that every scan is the first of its process (an empty
// parse cache, the login PATH still to be computed), against a floor measured in the same round,
// also in a fresh process: reading the same head and tail windows 8 wide, plus the same git
// commands through /bin/sh, 8 wide. The first claude_sessions reply of a fresh process is also timed against ccusage's
// `claude session --offline --json` on the same home, when ccusage is installed (on PATH, or named
// by $CCUSAGE; `npm install ccusage@20.0.24`).
//
//   bench_sessions_scan [--small] [--rounds N] [--keep] [--dir PATH]
//
// --small writes about 40 MiB instead of about 270 MiB; --keep leaves the generated folder.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/process.h"
#include "sessions/record.h"
#include "sessions/runner.h"
#include "sessions/scan.h"
#include "support/transcripts.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Generated {
  fs::path home;
  std::vector<fs::path> repos;
  std::uint64_t total_bytes = 0;
  std::size_t large_files = 0;
};

Generated generate(const fs::path& root, bool small) {
  Generated g;
  g.home = root / "home";
  bench::Random random;
  const bench::RecordPool& pool = bench::RecordPool::real();
  for (int r = 0; r < 40; ++r) {
    fs::path repo = root / "repos" / ("project-" + std::to_string(r));
    fs::create_directories(repo);
    std::string q = "'" + repo.string() + "'";
    std::string line = "cd " + q +
                       " && echo hello > README && git init -q -b main && git add README && git -c user.name=Bench -c "
                       "user.email=bench@example.com commit -q -m first && git remote add origin "
                       "https://example.com/bench/project-" +
                       std::to_string(r) + ".git";
    auto done = base::run_process({"/bin/sh", {"-c", line}, {}, std::nullopt});
    if (!done || !done->succeeded()) {
      std::fprintf(stderr, "could not make %s\n", repo.c_str());
      std::exit(1);
    }
    g.repos.push_back(fs::canonical(repo));
  }
  // Most files are small (4 KiB to 300 KiB, as most real sessions are); a few are large.
  const std::vector<std::size_t> large_mib =
      small ? std::vector<std::size_t>{2, 3, 4, 6, 8}
            : std::vector<std::size_t>{2, 2, 3, 3, 4, 5, 6, 8, 10, 12, 15, 20, 25, 30, 40, 50};
  const fs::path projects = g.home / ".claude/projects";
  for (int k = 0; k < 300; ++k) {
    const fs::path& repo = g.repos[static_cast<std::size_t>(k) % 40];
    std::string folder = repo.string();
    std::replace(folder.begin(), folder.end(), '/', '-');
    std::size_t size;
    if (static_cast<std::size_t>(k) % 19 == 7 && g.large_files < large_mib.size()) {
      size = large_mib[g.large_files++] << 20;
    } else {
      double kib = 4.0 * std::pow(2.0, static_cast<double>(random.below(1000)) / 1000.0 * (small ? 4.3 : 6.2));
      size = static_cast<std::size_t>(kib * 1024);
    }
    std::string id = bench::uuid(random);
    fs::path path = projects / folder / (id + ".jsonl");
    pool.write(path, id, repo.string(), size, random);
    g.total_bytes += fs::file_size(path);
    timespec times[2] = {{1'760'000'000 + k, 0}, {1'760'000'000 + k, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  return g;
}

// Runs `work(k)` for k in [0, n) in the scan's chunks, one thread per chunk.
void chunked(std::size_t n, const std::function<void(std::size_t)>& work) {
  std::vector<std::thread> threads;
  std::size_t start = 0;
  for (std::size_t size : sessions::chunk_sizes(n)) {
    threads.emplace_back([start, size, &work] {
      for (std::size_t k = start; k < start + size; ++k) work(k);
    });
    start += size;
  }
  for (auto& thread : threads) thread.join();
}

// Floor, part one: the bytes the scan must read (whole files up to 1 MiB, else 256 KiB + 768
// KiB), 8 wide, into one reused buffer per thread.
double read_floor(const std::vector<sessions::TranscriptFile>& files, std::uint64_t& bytes_read) {
  std::vector<std::uint64_t> counts(files.size());
  auto start = Clock::now();
  chunked(files.size(), [&](std::size_t k) {
    thread_local std::vector<char> buffer(1 << 20);
    int fd = ::open(files[k].path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    ::fstat(fd, &info);
    auto size = static_cast<std::size_t>(info.st_size);
    auto take = [&](off_t offset, std::size_t count) {
      std::size_t done = 0;
      while (done < count) {
        ssize_t n = ::pread(fd, buffer.data() + done, count - done, offset + static_cast<off_t>(done));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      counts[k] += done;
    };
    if (size <= 1'048'576) {
      take(0, size);
    } else {
      take(0, 262'144);
      take(static_cast<off_t>(size - 786'432), 786'432);
    }
    ::close(fd);
  });
  double ms = ms_since(start);
  bytes_read = 0;
  for (auto c : counts) bytes_read += c;
  return ms;
}

// Floor, part two: the git facts' three git commands per folder, 8 wide, each through
// "/bin/sh" "-c" as the runner starts them.
double git_floor(const std::vector<fs::path>& repos) {
  auto start = Clock::now();
  chunked(repos.size(), [&](std::size_t k) {
    for (const char* line : {"git rev-parse --show-toplevel", "git config --get remote.origin.url",
                             "git rev-parse --abbrev-ref HEAD"}) {
      auto done = base::run_process(base::ProcessSpec{"/bin/sh", {"-c", line}, {}, repos[k]});
      if (!done || !done->succeeded()) std::fprintf(stderr, "git failed in %s\n", repos[k].c_str());
    }
  });
  return ms_since(start);
}

// The transcript phase of a scan on its own: listing and the cached parse workers.
double transcript_phase() {
  auto start = Clock::now();
  auto files = sessions::list_transcripts();
  if (files.size() > 300) files.resize(300);
  std::vector<std::thread> threads;
  std::size_t offset = 0;
  for (std::size_t size : sessions::chunk_sizes(files.size())) {
    threads.emplace_back([&files, offset, size] {
      std::vector<sessions::TranscriptFile> chunk(files.begin() + static_cast<std::ptrdiff_t>(offset),
                                                  files.begin() + static_cast<std::ptrdiff_t>(offset + size));
      (void)sessions::parse_worker(chunk);
    });
    offset += size;
  }
  for (auto& thread : threads) thread.join();
  return ms_since(start);
}

// Runs `argv` with HOME set, its output to `out` (or /dev/null); answers the wall time in ms, or
// a negative number when it failed.
double timed_process(const std::vector<std::string>& argv, const fs::path& home, const fs::path* out = nullptr) {
  auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    int fd = ::open(out ? out->c_str() : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  double ms = ms_since(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

std::string read_text(const fs::path& path) {
  std::string text;
  if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
    std::fclose(in);
  }
  return text;
}

// ccusage as named by $CCUSAGE, else on PATH; empty when there is none.
std::string find_ccusage() {
  if (const char* named = std::getenv("CCUSAGE"); named && *named) return named;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / "ccusage";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// The child of one round: the first scan of this process, timed inside, and the reply as the
// command writes it. Prints "<scan ms> <records>".
int child_scan() {
  auto start = Clock::now();
  auto records = sessions::scan_sessions();
  std::string reply = sessions::records_json(records);
  double ms = ms_since(start);
  std::printf("%.3f %zu %zu\n", ms, records.size(), reply.size());
  return 0;
}

// The child that measures the floor, so that it runs in a process as fresh and as small as the
// scan's (a spawn costs more in a larger process): prints "<read ms> <git ms> <bytes read>".
int child_floor(const std::vector<fs::path>& repos) {
  auto files = sessions::list_transcripts();
  std::uint64_t bytes_read = 0;
  double read = read_floor(files, bytes_read);
  double git = git_floor(repos);
  std::printf("%.3f %.3f %llu\n", read, git, static_cast<unsigned long long>(bytes_read));
  return 0;
}

// The child of a diagnostic round: the transcript phase alone (listing and parsing 8 wide with an
// empty cache). Prints "<ms>".
int child_parse() {
  std::printf("%.3f\n", transcript_phase());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool small = false, keep = false;
  int rounds = 7;
  fs::path root;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--child-scan") return child_scan();
    if (arg == "--child-parse") return child_parse();
    if (arg == "--child-floor") {
      std::vector<fs::path> repos(argv + i + 1, argv + argc);
      return child_floor(repos);
    }
    if (arg == "--small") {
      small = true;
    } else if (arg == "--keep") {
      keep = true;
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(5, std::atoi(argv[++i]));
    } else if (arg == "--dir" && i + 1 < argc) {
      root = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--small] [--rounds N] [--keep] [--dir PATH]\n", argv[0]);
      return 2;
    }
  }
  if (root.empty()) root = bench::scratch_folder("sessions");
  std::printf("generating in %s ...\n", root.c_str());
  auto generation = Clock::now();
  Generated g = generate(root, small);
  std::printf("generated 300 transcripts (%zu large) from %zu real records, %.1f MiB, 40 repositories, in %.0f ms\n",
              g.large_files, bench::RecordPool::real().records(), static_cast<double>(g.total_bytes) / (1 << 20),
              ms_since(generation));
  ::setenv("HOME", g.home.c_str(), 1);
  const std::string self = fs::canonical("/proc/self/exe");
  const fs::path scratch = root / "out";
  fs::create_directories(scratch);

  auto files = sessions::list_transcripts();
  std::uint64_t bytes_read = 0;
  std::vector<double> floor_ms, read_ms, git_ms, cold_ms, process_ms, parse_ms;
  std::size_t records = 0;
  std::string ccusage = find_ccusage();
  std::vector<double> ccusage_ms;
  std::size_t ccusage_sessions = 0;
  for (int round = 0; round < rounds; ++round) {
    fs::path out = scratch / "scan.txt";
    std::vector<std::string> floor_argv = {self, "--child-floor"};
    for (const auto& repo : g.repos) floor_argv.push_back(repo.string());
    double read = 0, git = 0;
    unsigned long long bytes = 0;
    if (timed_process(floor_argv, g.home, &out) < 0 ||
        std::sscanf(read_text(out).c_str(), "%lf %lf %llu", &read, &git, &bytes) != 3) {
      std::fprintf(stderr, "the floor's child failed\n");
      return 1;
    }
    bytes_read = bytes;
    read_ms.push_back(read);
    git_ms.push_back(git);
    floor_ms.push_back(read + git);

    double whole = timed_process({self, "--child-scan"}, g.home, &out);
    double scan = 0;
    std::size_t count = 0, reply = 0;
    if (whole < 0 || std::sscanf(read_text(out).c_str(), "%lf %zu %zu", &scan, &count, &reply) != 3) {
      std::fprintf(stderr, "the scan's child failed\n");
      return 1;
    }
    cold_ms.push_back(scan);
    double parse = 0;
    if (timed_process({self, "--child-parse"}, g.home, &out) < 0 || std::sscanf(read_text(out).c_str(), "%lf", &parse) != 1) {
      std::fprintf(stderr, "the parse child failed\n");
      return 1;
    }
    parse_ms.push_back(parse);
    process_ms.push_back(whole);
    records = count;

    if (!ccusage.empty()) {
      fs::path theirs = scratch / "ccusage.json";
      double ms = timed_process({ccusage, "claude", "session", "--offline", "--json"}, g.home, &theirs);
      if (ms < 0) {
        std::fprintf(stderr, "ccusage failed; leaving it out\n");
        ccusage.clear();
      } else {
        ccusage_ms.push_back(ms);
        auto parsed = nlohmann::json::parse(read_text(theirs), nullptr, false);
        if (parsed.is_object() && parsed.contains("sessions") && parsed["sessions"].is_array()) {
          ccusage_sessions = parsed["sessions"].size();
        }
      }
    }
  }

  std::vector<double> warm, warm_transcripts;
  (void)sessions::scan_sessions();  // fills this process's cache
  for (int k = 0; k < rounds; ++k) {
    auto start = Clock::now();
    (void)sessions::scan_sessions();
    warm.push_back(ms_since(start));
    warm_transcripts.push_back(transcript_phase());
  }

  std::printf("\nrecords: %zu (from %zu files); %d rounds, each scan the first of a fresh process\n", records,
              files.size(), rounds);
  auto floor = bench::figures(floor_ms);
  bench::print_figures("floor: read windows (8 wide)", bench::figures(read_ms), "ms");
  std::printf("       (%.1f MiB read)\n", static_cast<double>(bytes_read) / (1 << 20));
  bench::print_figures("floor: git through /bin/sh (40 x 3, 8 wide)", bench::figures(git_ms), "ms");
  bench::print_figures("floor: read + git", floor, "ms");
  bench::print_figures("cold scan (first of its process)", bench::figures(cold_ms), "ms", &floor,
                       "target <= 1.5 x the floor");
  auto read = bench::figures(read_ms);
  bench::print_figures("  of it, the cold transcript phase alone", bench::figures(parse_ms), "ms", &read,
                       "ratio to the read floor");
  auto first = bench::figures(process_ms);
  bench::print_figures("first claude_sessions, fresh process, whole", first, "ms");
  if (!ccusage_ms.empty()) {
    auto theirs = bench::figures(ccusage_ms);
    bench::print_figures("ccusage claude session --offline --json", theirs, "ms");
    std::printf("  ratio ccusage / first claude_sessions: %.2f  (target >= 3); ccusage listed %zu sessions\n",
                theirs.median / first.median, ccusage_sessions);
  } else {
    std::printf("ccusage is not installed (npm install ccusage@20.0.24, then put it on PATH or name it in "
                "$CCUSAGE): no comparison\n");
  }
  auto git = bench::figures(git_ms);
  bench::print_figures("warm scan, whole (git facts afresh)", bench::figures(warm), "ms", &git,
                       "ratio to the git floor");
  bench::print_figures("warm transcript phase, list + cache", bench::figures(warm_transcripts), "ms");

  if (!keep) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  } else {
    std::printf("kept %s\n", root.c_str());
  }
  return 0;
}
