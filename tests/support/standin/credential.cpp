/*
 * Accepts credential uploads, remembers the latest one and answers with either the default or a
 * scripted reply. The upload route and the control routes meet in one process-wide state behind a
 * mutex: a test posts a script first, lets the app upload, then reads back what arrived and how
 * often. A script stays in force until another replaces it or an empty object clears it.
 */
#include "credential.h"
#include "standin.h"

#include <cctype>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace standin {

namespace {

using nlohmann::json;

struct Reply {
  int status = 204;
  std::string body;
  std::string content_type = "application/json";
  std::string cut;  // see set_reply_body
};

struct Credentials {
  std::mutex mutex;
  int count = 0;
  // Null means that nothing has been uploaded yet, which the route for the last upload answers
  // with 204.
  json last = nullptr;
  std::optional<Reply> scripted;
};

Credentials& credentials() {
  // A function-local static is initialised once even when several server threads get here
  // together, and it outlives each request.
  static Credentials state;
  return state;
}

}  // namespace

void add_credential_routes(httplib::Server& server) {
  server.Put("/api/coding-agents/claude-code/credential",
             [](const httplib::Request& request, httplib::Response& response) {
               json headers = json::object();
               for (const auto& [name, value] : request.headers) {
                 // Header names arrive in the client's spelling; the tests look them up in lower case.
                 std::string lower = name;
                 // The cast to unsigned char matters because tolower is undefined for negative
                 // values, which a plain char can hold.
                 for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                 // Assigning by key means that a header sent twice keeps only the value visited
                 // last.
                 headers[lower] = value;
               }
               json arrived = {{"method", request.method}, {"headers", headers}, {"body", request.body}};
               Reply reply;
               {
                 // The count, the record and the choice of reply change under one lock. The reply
                 // is copied out, so a script posted meanwhile cannot alter the response being
                 // built below.
                 std::lock_guard lock(credentials().mutex);
                 ++credentials().count;
                 credentials().last = std::move(arrived);
                 if (credentials().scripted) reply = *credentials().scripted;
               }
               response.status = reply.status;
               set_reply_body(response, reply.body, reply.content_type, reply.cut);
             });

  server.Get("/control/credential/last", [](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(credentials().mutex);
    if (credentials().last.is_null()) {
      response.status = 204;
      return;
    }
    // Uploaded bytes need not be valid UTF-8, on which a plain dump would throw; this mode writes
    // the replacement character instead.
    response.set_content(credentials().last.dump(-1, ' ', false, json::error_handler_t::replace),
                         "application/json");
  });

  server.Get("/control/credential/count", [](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(credentials().mutex);
    response.set_content(std::to_string(credentials().count), "application/json");
  });

  server.Post("/control/credential/reply",
              [](const httplib::Request& request, httplib::Response& response) {
                // With exceptions off, malformed JSON gives a discarded value, which is no object,
                // so it gets 400 just as an array or a number does.
                json script = json::parse(request.body, nullptr, false);
                if (!script.is_object()) {
                  response.status = 400;
                  return;
                }
                std::lock_guard lock(credentials().mutex);
                if (script.empty()) {
                  credentials().scripted.reset();
                  return;
                }
                Reply reply;
                // Missing keys take the defaults: {"status": 401} gives 401 with an empty body and
                // the JSON content type.
                reply.status = script.value("status", 204);
                reply.body = script.value("body", std::string());
                reply.content_type = script.value("contentType", std::string("application/json"));
                reply.cut = script.value("cut", std::string());
                credentials().scripted = reply;
              });
}

}  // namespace standin
