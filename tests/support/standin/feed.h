// The stand-in's update feed and its archive, answering as the test scripted them.
#pragma once

#include <httplib.h>

namespace standin {

// GET  /api/desktop/latest.json  answers the scripted reply (default: 204, no body)
// GET  /downloads/update.tar.gz  the archive the test put there; 404 without one
// POST /control/feed/reply       {"status": N, "body": "..."} answers every later feed request
//                                so; {} goes back to 204
// POST /control/feed/archive     the request body becomes the archive
// GET  /control/feed/stats       {"feed": n, "download": m, "feedAccept", "feedUserAgent",
//                                "downloadAccept"}: requests counted, headers of the last ones
void add_feed_routes(httplib::Server& server);

}  // namespace standin
