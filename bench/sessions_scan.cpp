// Benchmark of the session scan on a generated home folder: 300 transcripts shaped like Claude
// Code's in 40 project folders whose sessions ran in 40 git repositories with an origin remote.
// Prints the cold scan (first in the process), the warm scan, and two baselines measured in the
// same run: reading the bytes the scan must read, and spawning the git commands alone.
//
//   bench_sessions_scan [--small] [--keep] [--dir PATH]
//
// --small writes about 40 MiB instead of about 270 MiB; --keep leaves the generated folder.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/process.h"
#include "sessions/runner.h"
#include "sessions/scan.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A small deterministic generator, so every run writes the same folder.
struct Random {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

const char* const kWords[] = {"the", "session", "build", "fails", "when", "we", "run", "tests", "in", "parallel",
                              "function", "returns", "error", "value", "config", "file", "path", "module", "fix",
                              "please", "check", "why", "this", "is", "slow", "refactor", "handler", "request",
                              "response", "cache", "thread", "lock", "über", "naïve", "données", "测试", "🙂"};

std::string words(Random& random, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) {
    if (!text.empty()) text += random.below(12) == 0 ? '\n' : ' ';
    text += kWords[random.below(std::size(kWords))];
  }
  return text;
}

std::string uuid(Random& random) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-8%03x-%012llx", static_cast<unsigned>(random.next()),
                static_cast<unsigned>(random.below(0x10000)), static_cast<unsigned>(random.below(0x1000)),
                static_cast<unsigned>(random.below(0x1000)),
                static_cast<unsigned long long>(random.next() & 0xFFFFFFFFFFFFULL));
  return text;
}

// Writes one transcript of about `size` bytes, line by line, without holding it in memory.
void write_transcript(const fs::path& path, const std::string& id, const std::string& cwd, std::size_t size,
                      Random& random) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::size_t written = 0;
  std::string parent;
  int turn = 0;
  auto emit = [&](nlohmann::json line) {
    std::string me = uuid(random);
    line["parentUuid"] = parent.empty() ? nlohmann::json(nullptr) : nlohmann::json(parent);
    line["isSidechain"] = false;
    line["userType"] = "external";
    line["cwd"] = cwd;
    line["sessionId"] = id;
    line["version"] = "2.0.74";
    line["gitBranch"] = "main";
    line["uuid"] = me;
    line["timestamp"] = "2026-01-05T10:00:00.000Z";
    std::string text = line.dump();
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), out);
    written += text.size();
    parent = me;
  };
  while (written < size) {
    if (turn++ % 8 == 0) {
      emit({{"type", "user"}, {"message", {{"role", "user"}, {"content", words(random, 40 + random.below(400))}}}});
    }
    std::string tool = "toolu_" + uuid(random);
    emit({{"type", "assistant"},
          {"message",
           {{"model", "claude-opus-4"},
            {"id", "msg_" + uuid(random)},
            {"type", "message"},
            {"role", "assistant"},
            {"content", nlohmann::json::array({{{"type", "text"}, {"text", words(random, 100 + random.below(1500))}},
                                               {{"type", "tool_use"},
                                                {"id", tool},
                                                {"name", "Read"},
                                                {"input", {{"file_path", cwd + "/src/main.cpp"}}}}})},
            {"usage", {{"input_tokens", random.below(5000)}, {"output_tokens", random.below(2000)}}}}}});
    emit({{"type", "user"},
          {"message",
           {{"role", "user"},
            {"content", nlohmann::json::array({{{"tool_use_id", tool},
                                                {"type", "tool_result"},
                                                {"content", words(random, 500 + random.below(12000))}}})}}},
          {"toolUseResult", {{"type", "text"}}}});
  }
  if (random.below(3) == 0) {
    std::string title = R"({"type":"ai-title","aiTitle":")" + std::string("Generated title ") + id.substr(0, 8) +
                        "\",\"sessionId\":\"" + id + "\"}\n";
    std::fwrite(title.data(), 1, title.size(), out);
    written += title.size();
  }
  std::fclose(out);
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
  Random random;
  for (int r = 0; r < 40; ++r) {
    fs::path repo = root / "repos" / ("project-" + std::to_string(r));
    fs::create_directories(repo);
    std::FILE* readme = std::fopen((repo / "README").c_str(), "w");
    std::fputs("hello\n", readme);
    std::fclose(readme);
    std::string q = "'" + repo.string() + "'";
    std::string line = "cd " + q +
                       " && git init -q -b main && git add README && git -c user.name=Bench -c "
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
  // Most files are small (20-200 KiB); a few are large (2-50 MiB).
  const std::vector<std::size_t> large_mib =
      small ? std::vector<std::size_t>{2, 3, 4, 6, 8} : std::vector<std::size_t>{2, 2, 3, 3, 4, 5, 6, 8, 10, 12, 15, 20, 25, 30, 40, 50};
  const fs::path projects = g.home / ".claude/projects";
  for (int k = 0; k < 300; ++k) {
    const fs::path& repo = g.repos[static_cast<std::size_t>(k) % 40];
    std::string folder = repo.string();
    std::replace(folder.begin(), folder.end(), '/', '-');
    fs::create_directories(projects / folder);
    std::size_t size;
    if (static_cast<std::size_t>(k) % 19 == 7 && g.large_files < large_mib.size()) {
      size = large_mib[g.large_files++] << 20;
    } else {
      size = (small ? 20 + random.below(60) : 20 + random.below(180)) << 10;
    }
    std::string id = uuid(random);
    fs::path path = projects / folder / (id + ".jsonl");
    write_transcript(path, id, repo.string(), size, random);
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

// Baseline: the bytes the scan must read (whole files up to 1 MiB, else 256 KiB + 768 KiB).
double read_baseline(const std::vector<sessions::TranscriptFile>& files, std::uint64_t& bytes_read) {
  std::vector<std::uint64_t> counts(files.size());
  auto start = Clock::now();
  chunked(files.size(), [&](std::size_t k) {
    int fd = ::open(files[k].path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    ::fstat(fd, &info);
    std::vector<char> buffer(1 << 20);
    auto size = static_cast<std::size_t>(info.st_size);
    auto take = [&](off_t offset, std::size_t count) {
      std::size_t done = 0;
      while (done < count) {
        ssize_t n = ::pread(fd, buffer.data(), std::min(count - done, buffer.size()), offset + static_cast<off_t>(done));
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

// Baseline: the git facts' three git processes per folder, 8 wide: started directly, or as the
// runner starts them (each through "/bin/sh" "-c").
double git_baseline(const std::vector<fs::path>& repos, bool through_sh) {
  auto start = Clock::now();
  chunked(repos.size(), [&](std::size_t k) {
    const std::vector<std::vector<std::string>> commands = {
        {"rev-parse", "--show-toplevel"}, {"config", "--get", "remote.origin.url"}, {"rev-parse", "--abbrev-ref", "HEAD"}};
    for (const auto& args : commands) {
      std::string line = "git";
      for (const auto& arg : args) line += " " + arg;
      base::ProcessSpec spec = through_sh ? base::ProcessSpec{"/bin/sh", {"-c", line}, {}, repos[k]}
                                          : base::ProcessSpec{"git", args, {}, repos[k]};
      auto done = base::run_process(spec);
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
  std::vector<std::size_t> sizes = sessions::chunk_sizes(files.size());
  std::vector<std::thread> threads;
  std::size_t offset = 0;
  for (std::size_t size : sizes) {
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  bool small = false, keep = false;
  fs::path root;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--small") {
      small = true;
    } else if (arg == "--keep") {
      keep = true;
    } else if (arg == "--dir" && i + 1 < argc) {
      root = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--small] [--keep] [--dir PATH]\n", argv[0]);
      return 2;
    }
  }
  if (root.empty()) {
    char pattern[] = "/tmp/brivet-bench-sessions-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    root = pattern;
  }
  std::printf("generating in %s ...\n", root.c_str());
  auto generation = Clock::now();
  Generated g = generate(root, small);
  std::printf("generated 300 transcripts (%zu large), %.1f MiB, 40 repositories, in %.0f ms\n", g.large_files,
              static_cast<double>(g.total_bytes) / (1 << 20), ms_since(generation));
  ::setenv("HOME", g.home.c_str(), 1);
  long rss_before = peak_rss_kib();

  // Baselines first, so that they and the scan meet the same page cache; neither touches the
  // parse cache or the login PATH.
  std::uint64_t bytes_read = 0;
  auto files = sessions::list_transcripts();
  double read_ms = read_baseline(files, bytes_read);
  double git_ms = git_baseline(g.repos, false);
  double git_sh_ms = git_baseline(g.repos, true);

  auto cold_start = Clock::now();
  auto records = sessions::scan_sessions();
  double cold_ms = ms_since(cold_start);
  long rss_after_cold = peak_rss_kib();

  std::vector<double> warm, warm_transcripts, listing, empty_threads;
  for (int k = 0; k < 7; ++k) {
    auto list_start = Clock::now();
    (void)sessions::list_transcripts();
    listing.push_back(ms_since(list_start));
    auto threads_start = Clock::now();
    chunked(300, [](std::size_t) {});
    empty_threads.push_back(ms_since(threads_start));
    auto start = Clock::now();
    auto again = sessions::scan_sessions();
    warm.push_back(ms_since(start));
    if (again.size() != records.size()) std::fprintf(stderr, "warm scan disagrees\n");
    warm_transcripts.push_back(transcript_phase());
  }

  std::printf("\nrecords: %zu (from %zu files)\n", records.size(), files.size());
  std::printf("baseline read (%.1f MiB, 8 wide):          %8.1f ms\n", static_cast<double>(bytes_read) / (1 << 20), read_ms);
  std::printf("baseline git spawns (40 x 3, 8 wide):      %8.1f ms\n", git_ms);
  std::printf("baseline git spawns through /bin/sh -c:    %8.1f ms   (the processes the runner starts)\n", git_sh_ms);
  std::printf("cold scan (first in process):              %8.1f ms\n", cold_ms);
  std::printf("  ratio cold / (read + git):               %8.2f   (target <= 1.5)\n", cold_ms / (read_ms + git_ms));
  std::printf("  ratio cold / (read + git through sh):    %8.2f\n", cold_ms / (read_ms + git_sh_ms));
  std::printf("warm scan, whole (median of 7):            %8.1f ms   (git facts are read afresh each scan)\n",
              median(warm));
  std::printf("  ratio warm / git through sh:             %8.2f\n", median(warm) / git_sh_ms);
  std::printf("warm transcript phase, list + cache:       %8.2f ms   (target < 10 ms for 300 unchanged files)\n",
              median(warm_transcripts));
  std::printf("  of which listing 300 files:              %8.2f ms; starting and joining 8 idle threads: %.2f ms\n",
              median(listing), median(empty_threads));
  auto login_start = Clock::now();
  (void)sessions::login_path();
  std::printf("login shell run (once, inside the cold scan): %5.1f ms\n", ms_since(login_start));
  std::printf("peak RSS: %.1f MiB before the scans, %.1f MiB after the cold scan; transcripts total %.1f MiB\n",
              rss_before / 1024.0, rss_after_cold / 1024.0, static_cast<double>(g.total_bytes) / (1 << 20));
  std::printf("  ratio scan's RSS growth / transcript bytes: %.3f (bound: 8 workers x ~1 MiB window)\n",
              (rss_after_cold - rss_before) * 1024.0 / static_cast<double>(g.total_bytes));

  if (!keep) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  } else {
    std::printf("kept %s\n", root.c_str());
  }
  return 0;
}
