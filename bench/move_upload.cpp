// Moves a session (a transcript cloned from the real CLI records, 128 MiB by default, and an
// untracked file of 32 MiB, besides a bundle and a diff) to a loopback sink, round after round,
// taking turns with the curl command-line tool sending the same big files to the same sink.
// Prints the whole move's time, both throughputs and their ratio (target: 0.8 or better), the
// progress events, and the process's memory on every move: at rest after it, against where it
// started (target: within 64 MiB), and its peak above the start as a multiple of the move's size
// (target: below 2.5). Everything is written below $TMPDIR.
//
//   bench_move_upload [transcript MiB] [untracked MiB] [--rounds N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "pack/move.h"
#include "service/environment.h"
#include "shell/memory/memory_app.h"
#include "shell/runtime.h"
#include "support/transcripts.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void run(const std::string& line) {
  if (std::system(line.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", line.c_str());
    std::exit(1);
  }
}

// A sink that reads each request's body and throws it away, timing it from the end of the
// request's headers to its last body byte.
class Sink {
 public:
  Sink() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 4) != 0) {
      std::perror("sink");
      std::exit(1);
    }
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Sink() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  int port() const { return port_; }

  struct Received {
    std::uint64_t body_bytes = 0;
    double seconds = 0;
  };
  // Waits for the next request to have been read whole.
  Received next() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !received_.empty(); });
    Received r = received_.front();
    received_.erase(received_.begin());
    return r;
  }

 private:
  void serve() {
    std::vector<char> buffer(1 << 20);
    while (true) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string head;
      std::uint64_t length = 0, got = 0;
      Clock::time_point start;
      bool in_body = false;
      while (true) {
        ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        if (!in_body) {
          head.append(buffer.data(), static_cast<std::size_t>(n));
          auto end = head.find("\r\n\r\n");
          if (end == std::string::npos) continue;
          start = Clock::now();
          in_body = true;
          auto at = head.find("Content-Length: ");
          if (at == std::string::npos) at = head.find("content-length: ");
          length = at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 16, nullptr, 10);
          got = head.size() - (end + 4);
        } else {
          got += static_cast<std::uint64_t>(n);
        }
        if (got >= length) break;
      }
      double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      const char reply[] =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 20\r\n"
          "Connection: close\r\n\r\n{\"threadId\":\"bench\"}";
      ::send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
      ::close(client);
      std::lock_guard lock(mutex_);
      received_.push_back({got, seconds});
      done_.notify_all();
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<Received> received_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = 1 << 20;
  auto arguments = bench::move_arguments(argc, argv, 5);
  if (!arguments) return 2;
  const auto [transcript_mib, untracked_mib, rounds] = *arguments;
  bench::MoveFixture fixture = bench::make_move_fixture("move", transcript_mib, untracked_mib);
  const std::string r = fixture.root.string();

  Sink sink;
  const std::string address = "http://127.0.0.1:" + std::to_string(sink.port()) + "/";
  shell::memory::MemoryApp app;
  app.manage(std::make_shared<brivet::Brivet>(*base::Url::parse(address)));

  // The big parts as curl sends them: the untracked files' tar and the transcript.
  run("cd '" + fixture.work.string() + "' && git ls-files --others --exclude-standard -z | tar -cf '" + r +
      "/untracked.tar' --null -T -");
  std::ofstream(fixture.root / "meta.json") << "{}";
  const std::string curl = "curl -s -o /dev/null -H 'Expect:' -F 'meta=<" + r +
                           "/meta.json' -F 'untracked=@" + r +
                           "/untracked.tar;filename=untracked' -F 'session=@" +
                           fixture.transcript.string() + ";filename=session' " + address;

  std::vector<double> ours_rates, theirs_rates, move_ms, rest_growth, peak_ratio;
  std::uint64_t parts_total = 0, body_bytes = 0;
  std::size_t event_count = 0;
  const double start_rss = bench::current_rss();
  for (int round = 0; round < rounds; ++round) {
    app.inspect([](auto& records) {
      records.events.clear();
      return 0;
    });
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    shell::Call call;
    call.command = "move_session";
    call.args = nlohmann::json{{"sessionId", fixture.session_id}, {"ticket", "bench"}};
    call.answer = shell::Answer([done](bool ok, std::string body) { done->set_value({ok, body}); });
    bench::reset_peak_rss();
    auto started = Clock::now();
    shell::Runtime::global().spawn(pack::move_session_command(app, std::move(call)));
    auto answer = done->get_future().get();
    move_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    Sink::Received ours = sink.next();
    if (!answer.first) {
      std::fprintf(stderr, "the move failed: %s\n", answer.second.c_str());
      return 1;
    }
    event_count = app.inspect([&](auto& records) {
      for (const auto& event : records.events) {
        auto payload = nlohmann::json::parse(event.payload);
        if (payload.contains("total")) parts_total = payload["total"];
      }
      return records.events.size();
    });
    body_bytes = ours.body_bytes;
    ours_rates.push_back(static_cast<double>(ours.body_bytes) / ours.seconds / mib);
    // At rest: the move has answered and its task has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    peak_ratio.push_back((bench::peak_rss() - start_rss) / static_cast<double>(parts_total));
    rest_growth.push_back((bench::current_rss() - start_rss) / mib);

    run(curl);
    Sink::Received theirs = sink.next();
    theirs_rates.push_back(static_cast<double>(theirs.body_bytes) / theirs.seconds / mib);
  }

  std::printf("parts: %.1f MiB (transcript %zu MiB, real-shaped; untracked %zu MiB); request body %.1f MiB; %d rounds\n",
              static_cast<double>(parts_total) / mib, transcript_mib, untracked_mib,
              static_cast<double>(body_bytes) / mib, rounds);
  bench::print_figures("whole move (pack + upload)", bench::figures(move_ms), "ms");
  auto theirs = bench::figures(theirs_rates);
  bench::print_figures("upload, curl", theirs, "MiB/s");
  bench::print_figures("upload, app", bench::figures(ours_rates), "MiB/s", &theirs, "app / curl, target >= 0.8");
  std::printf("progress events per move: %zu\n", event_count);
  std::printf("memory, %.0f MiB resident before the first move:\n", start_rss / mib);
  std::printf("  at rest after move:");
  for (double growth : rest_growth) std::printf(" %+.0f", growth);
  std::printf(" MiB   (target: every one within 64 MiB of the start)\n");
  std::printf("  peak above the start / move size:");
  for (double ratio : peak_ratio) std::printf(" %.2f", ratio);
  std::printf("   (target: every one below 2.5)\n");
  auto rest = bench::figures(rest_growth);
  auto peak = bench::figures(peak_ratio);
  std::printf("  worst: %+.0f MiB at rest, %.2f x at the peak\n", rest.max, peak.max);
  bench::remove_fixture(fixture);
  return 0;
}
