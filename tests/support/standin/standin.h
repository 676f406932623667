// The local stand-in for the Brivet service, for tests and for running the app by hand: the
// service's pages (which a test can drive through a control channel) and its HTTP API.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

// What the stand-in remembers: every request it received (control requests aside), and the jobs
// and results of the page control channel.
class Recorder {
 public:
  void record(const httplib::Request& request);
  nlohmann::json requests() const;

  // Page control: a test queues a script for the pages of one channel ("main" or "island"); the
  // page runs it as the body of an async function and posts the outcome back.
  void queue_job(const std::string& channel, const nlohmann::json& job);
  std::optional<nlohmann::json> next_job(const std::string& channel);  // waits a while
  void post_result(const nlohmann::json& result);
  std::optional<nlohmann::json> result(const std::string& id);  // waits a while

  void hello(const nlohmann::json& hello);
  nlohmann::json hellos() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  nlohmann::json requests_ = nlohmann::json::array();
  nlohmann::json hellos_ = nlohmann::json::array();
  std::map<std::string, std::deque<nlohmann::json>> jobs_;
  std::map<std::string, nlohmann::json> results_;
};

// Sets a scripted reply's body on `response`. `cut` breaks the body off: "length" declares ten
// bytes more than it sends, "chunked" sends it in chunked coding without the closing chunk; the
// connection is closed either way. Anything else sends the body whole.
inline void set_reply_body(httplib::Response& response, const std::string& body,
                           const std::string& content_type, const std::string& cut) {
  if (cut == "length") {
    response.set_content_provider(body.size() + 10, content_type,
                                  [body](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset >= body.size()) return false;
                                    sink.write(body.data() + offset, body.size() - offset);
                                    return true;
                                  });
  } else if (cut == "chunked") {
    response.set_chunked_content_provider(content_type,
                                          [body](size_t offset, httplib::DataSink& sink) {
                                            if (offset >= body.size()) return false;
                                            sink.write(body.data() + offset, body.size() - offset);
                                            return true;
                                          });
  } else if (!body.empty()) {
    response.set_content(body, content_type.c_str());
  }
}

struct Options {
  std::string pages_dir;  // where the pages are
};

// Routes of the service's pages and the control channel.
void add_page_routes(httplib::Server& server, Recorder& recorder, const Options& options);
// Routes of the service's HTTP API.
void add_api_routes(httplib::Server& server, Recorder& recorder, const Options& options);

}  // namespace standin
