// The stand-in's "/api/moves": takes a moved session, keeps what arrived for the test to look at,
// and answers as the test scripted it.
#pragma once

#include <httplib.h>

namespace standin {

// POST /api/moves                 takes the multipart body, answers the scripted reply
//                                 (default: 200 {"threadId":"thread-<n>"}, n counting moves)
// GET  /control/moves/last        the last move: its headers and parts (name, filename,
//                                 contentType, size), in arrival order; 204 before any move
// GET  /control/moves/last/<name> the bytes of that part of the last move; 404 without one
// GET  /control/moves/count       how many moves arrived, as a JSON number
// POST /control/moves/reply       {"status": N, "body": "...", "contentType": "..."} answers
//                                 every later move so; {} goes back to the default
void add_move_routes(httplib::Server& server);

}  // namespace standin
