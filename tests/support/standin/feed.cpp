/*
 * Serves a scripted update feed and a stored archive while counting the requests for each. The
 * control routes fill the state that the feed and download routes read, and one mutex guards it
 * all. The state belongs to the process and not to a server, so when the routes are added to both
 * the plain and the https server, a reply scripted through one is served by the other as well.
 */
#include "feed.h"

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace standin {

namespace {

using nlohmann::json;

struct Feed {
  std::mutex mutex;
  int status = 204;
  std::string body;
  // No value means that no archive was posted, which gives 404; an empty archive that was posted
  // is still served.
  std::optional<std::string> archive;
  // The counters start at zero so that they can be read as numbers before the first request; the
  // header entries appear only once a request has come.
  json stats = {{"feed", 0}, {"download", 0}};
};

Feed& feed() {
  static Feed state;
  return state;
}

}  // namespace

void add_feed_routes(httplib::Server& server) {
  server.Get("/api/desktop/latest.json", [](const httplib::Request& request,
                                            httplib::Response& response) {
    std::lock_guard lock(feed().mutex);
    feed().stats["feed"] = feed().stats["feed"].get<int>() + 1;
    feed().stats["feedAccept"] = request.get_header_value("Accept");
    feed().stats["feedUserAgent"] = request.get_header_value("User-Agent");
    response.status = feed().status;
    // A 204 response carries no body, so a body scripted together with status 204 is not sent.
    if (feed().status != 204) response.set_content(feed().body, "application/json");
  });

  server.Get("/downloads/update.tar.gz", [](const httplib::Request& request,
                                            httplib::Response& response) {
    std::lock_guard lock(feed().mutex);
    feed().stats["download"] = feed().stats["download"].get<int>() + 1;
    feed().stats["downloadAccept"] = request.get_header_value("Accept");
    if (!feed().archive) {
      response.status = 404;
      return;
    }
    response.set_content(*feed().archive, "application/gzip");
  });

  server.Post("/control/feed/reply", [](const httplib::Request& request,
                                        httplib::Response& response) {
    json script = json::parse(request.body, nullptr, false);
    if (!script.is_object()) {
      response.status = 400;
      return;
    }
    std::lock_guard lock(feed().mutex);
    // Both fields are replaced each time: {"status": 200} alone also clears an earlier body. The
    // archive and the counters stay as they are.
    feed().status = script.value("status", 204);
    feed().body = script.value("body", std::string());
  });

  server.Post("/control/feed/archive", [](const httplib::Request& request, httplib::Response&) {
    std::lock_guard lock(feed().mutex);
    feed().archive = request.body;
  });

  server.Get("/control/feed/stats", [](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(feed().mutex);
    response.set_content(feed().stats.dump(), "application/json");
  });
}

}  // namespace standin
