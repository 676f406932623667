// Idle memory of the whole app (its own process and every web engine process it started), once
// the main page and the island page have loaded from the stand-in service, against a bare
// WebKitGTK window on the same page, run after run. Needs a display (run it under xvfb-run) and
// dbus-run-session, as the integration tests do.
//
//   bench_island_memory [--rounds N] [--settle SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/app_runner.h"
#include "support/transcripts.h"

extern char** environ;

namespace {

using testing_support::ProcessMemory;

// Sums in MiB. Resident memory counts a shared page once for every process that maps it, while
// proportional memory splits the page among them, so the rss sum overstates what several web
// processes really use.
struct Total {
  double rss = 0, pss = 0;
  std::size_t processes = 0;
};

Total total(const std::vector<ProcessMemory>& processes) {
  Total t;
  for (const auto& process : processes) {
    t.rss += static_cast<double>(process.rss) / (1 << 20);
    t.pss += static_cast<double>(process.pss) / (1 << 20);
  }
  t.processes = processes.size();
  return t;
}

std::map<std::string, std::string> bare_environment(const std::filesystem::path& home) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    // Splits at the first '=' only, so "A=b=c" gives A the value "b=c"; an entry without '=' is
    // dropped.
    auto equals = text.find('=');
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  env["HOME"] = home.string();
  // Keeps requests to the loopback service away from any proxy set in the inherited environment.
  env["no_proxy"] = env["NO_PROXY"] = "127.0.0.1,localhost";
  env["LIBGL_ALWAYS_SOFTWARE"] = "1";
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  return env;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int settle = 3;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      // Fewer than five rounds are raised to five, so "--rounds 2" runs 5, as does text that atoi
      // reads as 0.
      rounds = std::max(5, std::atoi(argv[++i]));
    } else if (arg == "--settle" && i + 1 < argc) {
      settle = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--settle SECONDS]\n", argv[0]);
      return 2;
    }
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "no DISPLAY: run it under xvfb-run -a\n");
    return 2;
  }
  testing_support::Standin service;
  std::vector<double> app_rss, app_pss, bare_rss, bare_pss;
  std::size_t app_processes = 0, bare_processes = 0;
  for (int round = 0; round < rounds; ++round) {
    {
      testing_support::AppProcess app({.env = {{"BRIVET_URL", service.url("/")}}, .home_files = {}});
      if (!service.wait_hello("main") || !service.wait_hello("island")) {
        std::fprintf(stderr, "the app's pages did not load:\n%s\n", app.stderr_text().c_str());
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::seconds(settle));
      Total t = total(app.processes());
      app_rss.push_back(t.rss);
      app_pss.push_back(t.pss);
      // Overwritten every round: the count printed at the end is the last round's.
      app_processes = t.processes;
    }
    {
      // Declared before the child process, so it is destroyed after it.
      testing_support::TempDir dir;
      std::filesystem::create_directories(dir / "home");
      testing_support::ChildProcess bare({"dbus-run-session", "--", BRIVET_BARE_WEBVIEW, service.url("/")},
                                         bare_environment(dir / "home"), dir / "out", dir / "err");
      if (!service.wait_hello("main")) {
        std::fprintf(stderr, "the bare window's page did not load\n");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::seconds(settle));
      // Looks under the same home that was put in the child's environment.
      Total t = total(testing_support::processes_with_home(dir / "home", {"bench_bare_webv", "WebKit"}));
      bare_rss.push_back(t.rss);
      bare_pss.push_back(t.pss);
      bare_processes = t.processes;
    }
  }
  auto a_rss = bench::figures(app_rss), b_rss = bench::figures(bare_rss);
  auto a_pss = bench::figures(app_pss), b_pss = bench::figures(bare_pss);
  std::printf("idle memory after the pages loaded, %d rounds, %d s settle; app: %zu processes, bare window: %zu\n",
              rounds, settle, app_processes, bare_processes);
  bench::print_figures("bare WebKitGTK window, resident (sum)", b_rss, "MiB");
  bench::print_figures("app with main and island, resident (sum)", a_rss, "MiB", &b_rss);
  // A difference of two medians, not the median of per-round differences: 210 against 160 prints
  // 50.0. Missing the target doesn't change the exit status.
  std::printf("  app minus bare window, medians: %.1f MiB  (target <= 60 MiB)\n", a_rss.median - b_rss.median);
  bench::print_figures("bare WebKitGTK window, proportional (sum)", b_pss, "MiB");
  bench::print_figures("app with main and island, proportional (sum)", a_pss, "MiB", &b_pss);
  std::printf("  app minus bare window, medians: %.1f MiB\n", a_pss.median - b_pss.median);
  return 0;
}
