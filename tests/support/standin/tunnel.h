// A forward proxy for https, so that the app reaches the stand-in's https server under the
// production host's name: it answers every "CONNECT host:port" by joining the client to one port
// on 127.0.0.1, whatever host it names, and records the targets it was asked for.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace standin {

class Tunnel {
 public:
  // Listens on 127.0.0.1 (any free port); fails with std::runtime_error when it cannot.
  explicit Tunnel(int to_port);
  int port() const { return port_; }
  // Accepts connections until the process ends; each one is served on a thread of its own.
  void serve_forever();
  // The targets of the CONNECT requests so far ("host:port"), in order.
  std::vector<std::string> targets() const;

 private:
  void serve(int client);

  int listener_ = -1;
  int port_ = 0;
  int to_port_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
};

}  // namespace standin
