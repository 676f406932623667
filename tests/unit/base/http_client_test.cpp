#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/http_client.h"
#include "pack/multipart.h"
#include "support/app_runner.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

// A whole body given as bytes arrives as sent.
TEST(HttpClient, SendsABodyGivenAsBytesWithItsHeaders) {
  testing_support::ScopedEnv no_proxy("no_proxy", "127.0.0.1,localhost");
  testing_support::Standin service;
  std::vector<pack::FilePart> parts;
  parts.push_back(pack::file_part("session", "abc", nullptr));
  pack::MultipartBody body(pack::new_boundary(), "{}", std::move(parts));
  std::string bytes(body.content_length(), '\0');
  ASSERT_EQ(body.read(bytes.data(), bytes.size()), bytes.size());

  base::HttpRequest request;
  request.method = "POST";
  request.url = service.url_127("/api/moves");
  request.header("Content-Type", body.content_type());
  auto response = base::http_send(request, bytes);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(json::parse(response->body), json({{"threadId", "thread-1"}}));

  auto arrived = json::parse(service.get("/control/moves/last").value_or("null"));
  EXPECT_EQ(arrived["contentLength"], std::to_string(bytes.size()));
  EXPECT_EQ(service.get("/control/moves/last/session"), "abc");
}

TEST(HttpClient, ARequestThatFailedToBuildIsNotSent) {
  base::HttpRequest request;
  request.url = "http://127.0.0.1:9/";
  request.header("x-brivet-ticket", "a\x7f");
  auto response = base::http_send(request);
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "failed to parse header value");
}

// A one-shot server that reads one request (its head and `body_size` bytes of body) and answers
// with `reply` as raw bytes, then closes the connection.
class RawReply {
 public:
  RawReply(std::string reply, std::size_t body_size) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    server_ = std::thread([this, reply = std::move(reply), body_size] {
      int client = ::accept(fd_, nullptr, nullptr);
      char buffer[65536];
      while (wire_.find("\r\n\r\n") == std::string::npos ||
             wire_.size() - wire_.find("\r\n\r\n") - 4 < body_size) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        wire_.append(buffer, static_cast<size_t>(n));
      }
      ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    });
  }
  ~RawReply() {
    if (server_.joinable()) server_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/moves"; }
  // The request as it came, once the server has answered it.
  const std::string& wire() {
    if (server_.joinable()) server_.join();
    return wire_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread server_;
  std::string wire_;  // the server thread's until it has ended
};

// The request on the wire, read by a one-shot server: a header with an empty value is sent, and a
// streamed body goes with its one Content-Length, not in chunks, and without waiting for
// "100 Continue".
TEST(HttpClient, StreamedBodyOnTheWire) {
  const std::string payload(3'000'000, 'p');
  RawReply server("HTTP/1.1 201 Created\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
                  payload.size());

  testing_support::ScopedEnv no_proxy("no_proxy", "127.0.0.1,localhost");
  base::HttpRequest request;
  request.method = "POST";
  request.url = server.url();
  request.header("x-brivet-ticket", "").header("Content-Length", std::to_string(payload.size()));
  std::size_t at = 0;
  base::StreamedBody body{payload.size(), [&](char* out, std::size_t size) {
                            std::size_t n = std::min(size, payload.size() - at);
                            payload.copy(out, n, at);
                            at += n;
                            return n;
                          }};
  auto response = base::http_send(request, std::move(body));
  const std::string& wire = server.wire();
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "ok");

  std::string head = wire.substr(0, wire.find("\r\n\r\n") + 2);
  EXPECT_NE(head.find("\r\nx-brivet-ticket:\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Length: 3000000\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), head.rfind("Content-Length")) << head;
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  EXPECT_EQ(head.find("Expect"), std::string::npos) << head;
  EXPECT_EQ(wire.substr(wire.find("\r\n\r\n") + 4), payload);
}

// A reply whose body breaks off is a failed exchange for http_send; http_exchange answers its
// status with the body marked as cut.
TEST(HttpClient, AReplyCutShortKeepsItsStatusOnlyForHttpExchange) {
  testing_support::ScopedEnv no_proxy("no_proxy", "127.0.0.1,localhost");
  struct Case {
    const char* name;
    std::string reply;
    long status;
  } cases[] = {
      {"shorter than its length",
       "HTTP/1.1 500 Oops\r\nContent-Length: 50\r\n\r\n{\"error\":\"x\"}", 500},
      {"a bad chunk size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{\"threadId\":\"t\"}\r\n", 200},
      {"no closing chunk",
       "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n", 201},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::HttpRequest request;
    request.method = "POST";
    {
      RawReply server(c.reply, 5);
      request.url = server.url();
      auto exchanged = base::http_exchange(request, std::string("hello"));
      ASSERT_TRUE(exchanged.ok()) << exchanged.error();
      EXPECT_EQ(exchanged->status, c.status);
      EXPECT_TRUE(exchanged->body_cut);
    }
    {
      RawReply server(c.reply, 5);
      request.url = server.url();
      auto sent = base::http_send(request, std::string("hello"));
      EXPECT_FALSE(sent.ok());
    }
  }
  // A whole reply is not cut; no reply at all is a failure for both.
  {
    RawReply server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0);
    base::HttpRequest request;
    request.url = server.url();
    auto whole = base::http_exchange(request);
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_FALSE(whole->body_cut);
    EXPECT_EQ(whole->body, "ok");
  }
  {
    RawReply server("", 0);
    base::HttpRequest request;
    request.url = server.url();
    EXPECT_FALSE(base::http_exchange(request).ok());
  }
}

}  // namespace
