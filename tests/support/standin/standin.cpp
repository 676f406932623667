#include "standin.h"

#include <chrono>
#include <fstream>
#include <sstream>

namespace standin {

using nlohmann::json;
using namespace std::chrono_literals;

void Recorder::record(const httplib::Request& request) {
  json headers = json::object();
  // A header sent twice under the same spelling keeps one value, since the later assignment
  // replaces the earlier.
  for (const auto& [name, value] : request.headers) headers[name] = value;
  std::lock_guard lock(mutex_);
  // The query is whatever follows the first question mark of the raw target: "/a?x=1" gives "x=1",
  // and a target without one gives an empty string. Of the body only the size is kept.
  requests_.push_back({{"method", request.method},
                       {"path", request.path},
                       {"query", request.target.find('?') == std::string::npos
                                     ? ""
                                     : request.target.substr(request.target.find('?') + 1)},
                       {"headers", headers},
                       {"bodySize", request.body.size()}});
  changed_.notify_all();
}

json Recorder::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void Recorder::queue_job(const std::string& channel, const json& job) {
  std::lock_guard lock(mutex_);
  jobs_[channel].push_back(job);
  changed_.notify_all();
}

std::optional<json> Recorder::next_job(const std::string& channel) {
  std::unique_lock lock(mutex_);
  // The wait releases the mutex, so queue_job can get in, and a job queued earlier is returned at
  // once. A wake-up meant for another channel or for a result finds the queue still empty and goes
  // on waiting, up to five seconds in all.
  if (!changed_.wait_for(lock, 5s, [&] { return !jobs_[channel].empty(); })) return std::nullopt;
  json job = jobs_[channel].front();
  // Taken out under the same lock that found it, so two pages polling one channel never get the
  // same job.
  jobs_[channel].pop_front();
  return job;
}

void Recorder::post_result(const json& result) {
  std::lock_guard lock(mutex_);
  // A second result with the same id replaces the first.
  results_[result.value("id", "")] = result;
  changed_.notify_all();
}

std::optional<json> Recorder::result(const std::string& id) {
  std::unique_lock lock(mutex_);
  // Unlike a job, a result stays in the map after it is read, so the same id can be asked for
  // again.
  if (!changed_.wait_for(lock, 10s, [&] { return results_.count(id) > 0; })) return std::nullopt;
  return results_[id];
}

void Recorder::hello(const json& hello) {
  std::lock_guard lock(mutex_);
  hellos_.push_back(hello);
  changed_.notify_all();
}

json Recorder::hellos() const {
  std::lock_guard lock(mutex_);
  return hellos_;
}

namespace {

// Returns nullopt when the file cannot be opened, which callers can tell apart from an empty file.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void serve_page(httplib::Server& server, const std::string& route, const std::string& file,
                const Options& options) {
  // The handler outlives this call, hence the copies of file and options. The page is read anew on
  // each request, so an edited page shows without a restart.
  server.Get(route, [file, options](const httplib::Request&, httplib::Response& response) {
    auto page = read_file(options.pages_dir + "/" + file);
    if (!page) {
      response.status = 500;
      response.set_content("missing page " + file, "text/plain");
      return;
    }
    response.set_content(*page, "text/html; charset=utf-8");
  });
}

}  // namespace

void add_page_routes(httplib::Server& server, Recorder& recorder, const Options& options) {
  serve_page(server, "/", "index.html", options);
  serve_page(server, "/desktop/island", "island.html", options);
  // The route is a regular expression: any path under /threads/ gets the same page as "/".
  serve_page(server, R"(/threads/.*)", "index.html", options);
  server.Get("/control.js", [options](const httplib::Request&, httplib::Response& response) {
    // A missing script is answered as an empty one with status 200, whereas a missing page gives
    // 500.
    response.set_content(read_file(options.pages_dir + "/control.js").value_or(""),
                         "text/javascript");
  });

  // The control channel between a test and the pages.
  server.Post("/control/hello", [&recorder](const httplib::Request& request, httplib::Response&) {
    recorder.hello(json::parse(request.body, nullptr, false));
  });
  server.Get("/control/hellos", [&recorder](const httplib::Request&, httplib::Response& response) {
    response.set_content(recorder.hellos().dump(), "application/json");
  });
  server.Post("/control/queue", [&recorder](const httplib::Request& request, httplib::Response&) {
    json job = json::parse(request.body, nullptr, false);
    recorder.queue_job(job.value("channel", "main"), job);
  });
  server.Get("/control/next", [&recorder](const httplib::Request& request,
                                          httplib::Response& response) {
    auto job = recorder.next_job(request.get_param_value("channel"));
    if (!job) {
      // No job came within the wait; the empty 204 lets the page tell this from a job and ask
      // again.
      response.status = 204;
      return;
    }
    response.set_content(job->dump(), "application/json");
  });
  server.Post("/control/result", [&recorder](const httplib::Request& request, httplib::Response&) {
    recorder.post_result(json::parse(request.body, nullptr, false));
  });
  server.Get("/control/result", [&recorder](const httplib::Request& request,
                                            httplib::Response& response) {
    auto result = recorder.result(request.get_param_value("id"));
    if (!result) {
      response.status = 204;
      return;
    }
    response.set_content(result->dump(), "application/json");
  });
  server.Get("/control/requests", [&recorder](const httplib::Request&,
                                              httplib::Response& response) {
    response.set_content(recorder.requests().dump(), "application/json");
  });
}

}  // namespace standin
