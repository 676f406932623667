// The stand-in's Claude Code credential endpoint: takes the token upload, keeps what arrived for
// the test to look at, and answers as the test scripted it.
#pragma once

#include <httplib.h>

namespace standin {

// PUT  /api/coding-agents/claude-code/credential  records the request, answers the scripted reply
//                                                  (default: 204 with no body)
// GET  /control/credential/last                    the last upload: {"method", "headers" (name ->
//                                                  value), "body"}; 204 before any upload
// GET  /control/credential/count                   how many uploads arrived, as a JSON number
// POST /control/credential/reply                   {"status": N, "body": "...", "contentType":
//                                                  "..."} answers every later upload so; {} goes
//                                                  back to the default
void add_credential_routes(httplib::Server& server);

}  // namespace standin
