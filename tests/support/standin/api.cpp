// The stand-in's HTTP API: the service's endpoints that the app calls.
#include "standin.h"

namespace standin {

void add_api_routes(httplib::Server&, Recorder&, const Options&) {}

}  // namespace standin
