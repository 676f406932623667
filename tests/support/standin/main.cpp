// brivet-standin [--port N] [--pages DIR]: serves the stand-in service on 127.0.0.1 and prints the
// port it listens on as the first line of standard output.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "standin.h"

#ifndef BRIVET_STANDIN_PAGES
#define BRIVET_STANDIN_PAGES "."
#endif

int main(int argc, char** argv) {
  int port = 0;
  standin::Options options{BRIVET_STANDIN_PAGES};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--port") {
      port = std::atoi(argv[i + 1]);
    } else if (flag == "--pages") {
      options.pages_dir = argv[i + 1];
    } else {
      std::cerr << "usage: brivet-standin [--port N] [--pages DIR]\n";
      return 2;
    }
  }

  httplib::Server server;
  standin::Recorder recorder;
  server.set_pre_routing_handler([&recorder](const httplib::Request& request, httplib::Response&) {
    if (request.path.rfind("/control", 0) != 0) recorder.record(request);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  standin::add_page_routes(server, recorder, options);
  standin::add_api_routes(server, recorder, options);

  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "brivet-standin: cannot listen on 127.0.0.1\n";
    return 1;
  }
  std::cout << port << std::endl;
  server.listen_after_bind();
  return 0;
}
