// The stand-in's HTTP API: the service's endpoints that the app calls. Each group of endpoints
// lives in a file of its own and is added here.
#include "credential.h"
#include "feed.h"
#include "moves.h"
#include "standin.h"

namespace standin {

void add_api_routes(httplib::Server& server, Recorder&, const Options&) {
  add_move_routes(server);
  add_feed_routes(server);
  add_credential_routes(server);
}

}  // namespace standin
