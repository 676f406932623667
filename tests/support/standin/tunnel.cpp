/*
 * Accepts proxy clients on a loopback port and joins each to one fixed local port. The constructor
 * opens the listener, and serve_forever hands every accepted connection to a detached thread,
 * which reads the request head, notes the target, connects and then relays bytes until one end
 * closes. Those threads use the Tunnel through its pointer, so it must outlive them. The target
 * list is shared between them and targets(), under the mutex.
 */
#include "tunnel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace standin {

namespace {

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    // The kernel may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error return; without it SIGPIPE would end the process by default.
    ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// Copies bytes both ways until either side closes.
void relay(int a, int b) {
  char buffer[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors go on to recv as well, which first delivers bytes still waiting and
      // then returns 0 or less, ending the relay.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (got <= 0 || !send_all(fds[1 - i].fd, buffer, static_cast<size_t>(got))) return;
    }
  }
}

}  // namespace

Tunnel::Tunnel(int to_port) : to_port_(to_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port; getsockname below writes the chosen one back into
  // address.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the tunnel cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
}

void Tunnel::serve_forever() {
  for (;;) {
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // The thread owns the client socket from here on: serve closes it on every way out.
    std::thread([this, client] { serve(client); }).detach();
  }
}

std::vector<std::string> Tunnel::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void Tunnel::serve(int client) {
  // The request head, up to its blank line; a client sends nothing more before the answer.
  std::string head;
  char byte;
  // Reading one byte at a time takes nothing beyond the blank line from the socket. The size limit
  // stops a head that never ends.
  while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
    if (::recv(client, &byte, 1, 0) != 1) {
      ::close(client);
      return;
    }
    head += byte;
  }
  std::string line = head.substr(0, head.find("\r\n"));
  if (!line.starts_with("CONNECT ")) {
    std::string refusal = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
    send_all(client, refusal.data(), refusal.size());
    ::close(client);
    return;
  }
  // "CONNECT " is 8 characters long. In "CONNECT a.test:443 HTTP/1.1" the next space is at 18, so
  // 10 characters are taken: "a.test:443".
  std::string target = line.substr(8, line.find(' ', 8) - 8);
  {
    // Recorded before connecting, so a target answered with 502 is listed too. The lock ends with
    // this block; held through the relay, it would block targets() for as long as the tunnel stays
    // open.
    std::lock_guard lock(mutex_);
    targets_.push_back(target);
  }
  int server = connect_loopback(to_port_);
  std::string answer = server < 0 ? "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"
                                  : "HTTP/1.1 200 Connection established\r\n\r\n";
  if (send_all(client, answer.data(), answer.size()) && server >= 0) relay(client, server);
  if (server >= 0) ::close(server);
  ::close(client);
}

}  // namespace standin
