/*
 * Receives move uploads, keeps a summary and the parts of the latest one, and answers with a new
 * thread id or a scripted reply. The body is read in pieces into local variables first; only then
 * does the handler take the mutex, store the result and choose the reply. The control routes work
 * on the same state: they return the summary, one part's bytes or the count, and set or clear the
 * script.
 */
#include "moves.h"
#include "standin.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

namespace {

using nlohmann::json;

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::string cut;  // see set_reply_body
};

struct Moves {
  std::mutex mutex;
  int count = 0;
  json last = nullptr;
  // The full contents stay here for the route that returns one part; the summary holds only their
  // sizes.
  std::vector<httplib::MultipartFormData> parts;
  std::optional<Reply> scripted;
};

Moves& moves() {
  static Moves state;
  return state;
}

}  // namespace

void add_move_routes(httplib::Server& server) {
  // Taking a ContentReader makes the handler read the body itself, so request.body is not filled
  // and the parts must be gathered here.
  server.Post("/api/moves", [](const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& read) {
    std::vector<httplib::MultipartFormData> parts;
    bool multipart = request.is_multipart_form_data();
    std::string raw;
    if (multipart) {
      // The first callback runs at the start of each part and the second for each piece of its
      // content, so the last element is the part being received. A large part may come in several
      // pieces, hence the append.
      read(
          [&parts](const httplib::MultipartFormData& header) {
            parts.push_back(header);
            return true;
          },
          [&parts](const char* data, size_t size) {
            parts.back().content.append(data, size);
            return true;
          });
    } else {
      // Of a body that is not multipart, only the size is reported later.
      read([&raw](const char* data, size_t size) {
        raw.append(data, size);
        return true;
      });
    }

    // The summary must be built before the parts are moved into the shared state. An absent header
    // and an empty one both read as an empty string, so hasTicket tells them apart, and
    // contentLengthCount shows a header sent more than once.
    json summary = {{"multipart", multipart},
                    {"contentType", request.get_header_value("Content-Type")},
                    {"contentLength", request.get_header_value("Content-Length")},
                    {"contentLengthCount", request.get_header_value_count("Content-Length")},
                    {"transferEncoding", request.get_header_value("Transfer-Encoding")},
                    {"ticket", request.get_header_value("x-brivet-ticket")},
                    {"hasTicket", request.has_header("x-brivet-ticket")},
                    {"rawSize", raw.size()},
                    {"parts", json::array()}};
    for (const auto& part : parts) {
      summary["parts"].push_back({{"name", part.name},
                                  {"filename", part.filename},
                                  {"contentType", part.content_type},
                                  {"size", part.content.size()}});
    }

    Reply reply;
    {
      std::lock_guard lock(moves().mutex);
      // Numbering under the lock gives each upload its own id. Scripted replies use up numbers
      // too: after two scripted uploads, the next default answer names thread-3.
      int n = ++moves().count;
      moves().last = std::move(summary);
      moves().parts = std::move(parts);
      if (moves().scripted) {
        reply = *moves().scripted;
      } else {
        reply.body = json{{"threadId", "thread-" + std::to_string(n)}}.dump();
      }
    }
    response.status = reply.status;
    // A scripted reply with neither body nor cut gets plain empty content here; a default reply
    // has a body and takes the other branch.
    if (reply.body.empty() && reply.cut.empty()) {
      response.set_content(reply.body, reply.content_type.c_str());
    } else {
      set_reply_body(response, reply.body, reply.content_type, reply.cut);
    }
  });

  server.Get("/control/moves/last", [](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(moves().mutex);
    if (moves().last.is_null()) {
      response.status = 204;
      return;
    }
    response.set_content(moves().last.dump(), "application/json");
  });

  // The pattern takes lower-case letters only, so a part whose name has a digit or a dash cannot
  // be fetched this way.
  server.Get(R"(/control/moves/last/([a-z]+))",
             [](const httplib::Request& request, httplib::Response& response) {
               std::lock_guard lock(moves().mutex);
               for (const auto& part : moves().parts) {
                 // When two parts share a name, the first one that arrived is returned.
                 if (part.name == request.matches[1].str()) {
                   response.set_content(part.content, "application/octet-stream");
                   return;
                 }
               }
               // This also covers the time before the first upload, when the list is empty.
               response.status = 404;
             });

  server.Get("/control/moves/count", [](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(moves().mutex);
    response.set_content(std::to_string(moves().count), "application/json");
  });

  server.Post("/control/moves/reply", [](const httplib::Request& request,
                                         httplib::Response& response) {
    json script = json::parse(request.body, nullptr, false);
    if (!script.is_object()) {
      response.status = 400;
      return;
    }
    std::lock_guard lock(moves().mutex);
    // An empty object brings back the generated thread ids, whereas {"status": 500} is a script of
    // its own and answers with an empty body.
    if (script.empty()) {
      moves().scripted.reset();
      return;
    }
    Reply reply;
    reply.status = script.value("status", 200);
    reply.body = script.value("body", std::string());
    reply.content_type = script.value("contentType", std::string("application/json"));
    reply.cut = script.value("cut", std::string());
    moves().scripted = reply;
  });
}

}  // namespace standin
