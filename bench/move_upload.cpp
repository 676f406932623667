// Moves a session with a 256 MiB transcript and a 64 MiB untracked file to a loopback sink, then
// sends the same files to the same sink with the curl command-line tool, and prints both
// throughputs, their ratio (target: 0.8 or better), the number of progress events, and the
// process's peak resident memory as a multiple of the parts' total size (target: 2.5 or less).
//
//   bench_move_upload [transcript MiB] [untracked MiB]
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

#include "lib/environment.h"
#include "pack/move.h"
#include "shell/memory/memory_app.h"
#include "shell/runtime.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kSessionId = "6d1c2b3a-4f5e-4d6c-9b8a-7f6e5d4c3b2a";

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

void write_random(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(7);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::uint64_t left = size; left > 0;) {
    for (auto& word : block) word = random();
    std::uint64_t n = std::min<std::uint64_t>(left, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

void write_transcript(const fs::path& path, const fs::path& cwd, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string first = nlohmann::json{{"type", "user"},
                                     {"cwd", cwd.string()},
                                     {"message", {{"content", "Benchmark this move"}}}}
                          .dump() + "\n";
  out << first;
  std::uint64_t written = first.size();
  const std::string line_start = "{\"type\":\"assistant\",\"message\":{\"content\":\"";
  const std::string line_end = "\"}}\n";
  std::string filler(1000, 'x');
  while (written < size) {
    std::uint64_t room = size - written;
    std::string line = line_start + filler + line_end;
    if (room < line.size() + line_start.size() + line_end.size() + 1) {
      line = line_start + std::string(room - line_start.size() - line_end.size(), 'y') + line_end;
    }
    out << line;
    written += line.size();
  }
}

double peak_rss_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = 1 << 20;
  const std::uint64_t transcript_size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256) * mib;
  const std::uint64_t untracked_size = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 64) * mib;

  char pattern[] = "/tmp/brivet-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  fs::create_directories(root / "home");
  fs::create_directories(root / "tmp");
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("GIT_AUTHOR_NAME", "Bench", 1);
  ::setenv("GIT_AUTHOR_EMAIL", "bench@example.invalid", 1);
  ::setenv("GIT_COMMITTER_NAME", "Bench", 1);
  ::setenv("GIT_COMMITTER_EMAIL", "bench@example.invalid", 1);

  const std::string r = root.string();
  run("cd '" + r + "' && git init -q --bare -b main origin.git && git init -q -b main seed && "
      "cd seed && echo one > a.txt && git add a.txt && git commit -qm base && "
      "git remote add origin ../origin.git && git push -q origin main && cd .. && "
      "git clone -q origin.git work");
  const fs::path work = root / "work";
  write_random(work / "data.bin", untracked_size);
  const fs::path transcript = root / "home/.claude/projects/-work" / (std::string(kSessionId) + ".jsonl");
  write_transcript(transcript, work, transcript_size);

  Sink sink;
  const std::string address = "http://127.0.0.1:" + std::to_string(sink.port()) + "/";

  // The move and the curl tool take turns, three times each; each side's median counts.
  constexpr int kRounds = 3;
  double before_move_rss = peak_rss_bytes();
  shell::memory::MemoryApp app;
  app.manage(std::make_shared<brivet::Brivet>(*base::Url::parse(address)));

  // The untracked part as the move sends it (a tar of the file), so both send the same bytes.
  run("cd '" + work.string() + "' && tar -cf '" + r + "/untracked.tar' data.bin");
  std::ofstream(root / "meta.json") << "{}";
  const std::string curl = "curl -s -o /dev/null -H 'Expect:' -F 'meta=<" + r +
                           "/meta.json' -F 'untracked=@" + r +
                           "/untracked.tar;filename=untracked' -F 'session=@" +
                           transcript.string() + ";filename=session' " + address;

  std::vector<double> ours_rates, theirs_rates, move_times;
  std::uint64_t parts_total = 0, body_bytes = 0;
  std::size_t event_count = 0;
  double first_peak = 0;  // after one move: what a user's single move costs
  for (int round = 0; round < kRounds; ++round) {
    app.inspect([](auto& records) {
      records.events.clear();
      return 0;
    });
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    shell::Call call;
    call.command = "move_session";
    call.args = nlohmann::json{{"sessionId", kSessionId}, {"ticket", "bench"}};
    call.answer = shell::Answer([done](bool ok, std::string body) { done->set_value({ok, body}); });
    auto started = Clock::now();
    shell::Runtime::global().spawn(pack::move_session(app, std::move(call)));
    auto answer = done->get_future().get();
    move_times.push_back(std::chrono::duration<double>(Clock::now() - started).count());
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
    if (round == 0) first_peak = peak_rss_bytes();
    ours_rates.push_back(static_cast<double>(ours.body_bytes) / ours.seconds / mib);

    run(curl);
    Sink::Received theirs = sink.next();
    theirs_rates.push_back(static_cast<double>(theirs.body_bytes) / theirs.seconds / mib);
  }
  double peak = peak_rss_bytes();
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  double ours_rate = median(ours_rates), theirs_rate = median(theirs_rates);

  std::printf("parts: %.1f MiB (transcript %llu MiB, untracked %llu MiB); request body %.1f MiB\n",
              static_cast<double>(parts_total) / mib,
              static_cast<unsigned long long>(transcript_size / mib),
              static_cast<unsigned long long>(untracked_size / mib),
              static_cast<double>(body_bytes) / mib);
  std::printf("whole move (pack + upload), median of %d: %.2f s\n", kRounds, median(move_times));
  std::printf("upload, app:  median %.0f MiB/s (", ours_rate);
  for (double rate : ours_rates) std::printf(" %.0f", rate);
  std::printf(" )\nupload, curl: median %.0f MiB/s (", theirs_rate);
  for (double rate : theirs_rates) std::printf(" %.0f", rate);
  std::printf(" )\nthroughput ratio app/curl: %.2f (target >= 0.8)\n", ours_rate / theirs_rate);
  std::printf("progress events per move: %zu\n", event_count);
  std::printf("peak resident memory after one move: %.0f MiB (%.0f MiB before it) = %.2f x the "
              "parts (target <= 2.5)\n",
              first_peak / mib, before_move_rss / mib, first_peak / static_cast<double>(parts_total));
  std::printf("peak resident memory after %d moves: %.0f MiB = %.2f x the parts\n", kRounds,
              peak / mib, peak / static_cast<double>(parts_total));

  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
