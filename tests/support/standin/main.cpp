// brivet-standin [--port N] [--pages DIR] [--tls-cert FILE --tls-key FILE]: serves the stand-in
// service on 127.0.0.1 and prints the port it listens on as the first line of standard output.
// N is 0 (the default) for any free port. With a certificate and its key (PEM files) it also
// serves the update feed over https, and a proxy that tunnels every CONNECT to that https server;
// it then prints two more lines, "https N" and "tunnel N". Any other argument, or a flag without
// its value, is refused with the usage text (exit status 2); --help prints the usage text and
// exits.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "feed.h"
#include "standin.h"
#include "tunnel.h"

#ifndef BRIVET_STANDIN_PAGES
#define BRIVET_STANDIN_PAGES "."
#endif

namespace {

constexpr const char* kUsage =
    "usage: brivet-standin [--port N] [--pages DIR] [--tls-cert FILE --tls-key FILE]\n";

// A port number from 0 (any free port) to 65535, digits only.
bool read_port(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  port = std::stoi(text);
  return port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  standin::Options options{BRIVET_STANDIN_PAGES};
  std::string tls_cert, tls_key;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      return 0;
    }
    bool known =
        flag == "--port" || flag == "--pages" || flag == "--tls-cert" || flag == "--tls-key";
    if (!known || i + 1 >= argc) {
      std::cerr << "brivet-standin: " << (known ? flag + " needs a value" : "unknown argument " + flag)
                << "\n" << kUsage;
      return 2;
    }
    std::string value = argv[++i];
    if (flag == "--pages") {
      options.pages_dir = value;
    } else if (flag == "--tls-cert") {
      tls_cert = value;
    } else if (flag == "--tls-key") {
      tls_key = value;
    } else if (!read_port(value, port)) {
      std::cerr << "brivet-standin: --port takes a number from 0 to 65535, not " << value << "\n"
                << kUsage;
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

  std::unique_ptr<httplib::SSLServer> secure;
  std::unique_ptr<standin::Tunnel> tunnel;
  if (!tls_cert.empty() || !tls_key.empty()) {
    secure = std::make_unique<httplib::SSLServer>(tls_cert.c_str(), tls_key.c_str());
    if (!secure->is_valid()) {
      std::cerr << "brivet-standin: cannot use the certificate " << tls_cert << "\n";
      return 1;
    }
    secure->set_pre_routing_handler(
        [&recorder](const httplib::Request& request, httplib::Response&) {
          recorder.record(request);
          return httplib::Server::HandlerResponse::Unhandled;
        });
    standin::add_feed_routes(*secure);
    int secure_port = secure->bind_to_any_port("127.0.0.1");
    if (secure_port <= 0) {
      std::cerr << "brivet-standin: cannot listen on 127.0.0.1\n";
      return 1;
    }
    tunnel = std::make_unique<standin::Tunnel>(secure_port);
    server.Get("/control/tunnel", [&tunnel](const httplib::Request&, httplib::Response& response) {
      response.set_content(nlohmann::json(tunnel->targets()).dump(), "application/json");
    });
    std::thread([&secure] { secure->listen_after_bind(); }).detach();
    std::thread([&tunnel] { tunnel->serve_forever(); }).detach();
    std::cout << "https " << secure_port << "\ntunnel " << tunnel->port() << std::endl;
  }
  server.listen_after_bind();
  return 0;
}
