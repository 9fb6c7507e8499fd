/*
 * Serves scripted HTTP answers through cpp-httplib and raw bytes through plain POSIX sockets, both
 * on loopback ports the system picks. FakeServer turns each library request into a
 * RecordedRequest, passes it to respond() and copies the scripted answer back. RawServer handles
 * its connections one after another on a single thread, which shares the connection count, the
 * hang-up result and the kept sockets with the test under lock_. Both constructors return with the
 * port known and the listener bound, and both destructors end the serving thread before the
 * members it uses go away.
 */
#include "support/fake_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <set>
#include <stdexcept>

#include "support/http_serving.h"

namespace qb::test {
namespace {

std::string lower(std::string text) {
  // The cast to unsigned char matters: tolower() is undefined for negative values other than EOF,
  // which a plain char above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

RecordedRequest record(const httplib::Request& request) {
  RecordedRequest recorded{request.method, request.path, request.target, {}, request.body};
  // The library files the peer's and its own address among the headers.
  static const std::set<std::string> added = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR",
                                              "LOCAL_PORT"};
  for (const auto& [name, value] : request.headers) {
    // The multimap keeps a header that was sent more than once as separate entries.
    if (!added.count(name)) recorded.headers.emplace(lower(name), value);
  }
  return recorded;
}

}  // namespace

std::string RecordedRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

FakeServer::FakeServer() : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    // Runs on a thread of the library and blocks there while a scripted answer hangs, until the
    // destructor releases it.
    FakeResponse scripted = respond(record(request));
    response.status = scripted.status;
    for (const auto& [name, value] : scripted.headers) response.set_header(name, value);
    response.set_content(scripted.body, scripted.contentType.c_str());
  };
  route_every_method(*server_, handle);
  // A client that keeps its connection would otherwise hold up the destructor.
  server_->set_keep_alive_timeout(1);
  // Binding comes before the thread starts, so port() is valid as soon as the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  thread_ = serve_in_background(*server_);
}

FakeServer::~FakeServer() {
  {
    std::lock_guard guard(lock_);
    // Set under lock_ so that a handler about to wait cannot miss the wake-up. Hanging handlers
    // must be released before the join, since the server's thread cannot finish while one is still
    // waiting.
    stopping_ = true;
  }
  released_.notify_all();
  server_->stop();
  thread_.join();
}

RawServer::RawServer(std::vector<TimedPiece> pieces)
    : closeAfterReply_(true), pieces_(std::move(pieces)) {
  listen_and_serve();
}

RawServer::RawServer(std::string reply_bytes, bool close_after_reply)
    : reply_(std::move(reply_bytes)), closeAfterReply_(close_after_reply) {
  listen_and_serve();
}

void RawServer::send_pieces(int fd) {
  const auto start = std::chrono::steady_clock::now();
  for (const TimedPiece& piece : pieces_) {
    // Times count from one common start and not from the piece before: pieces at 100 and 300 ms go
    // out 200 ms apart. A time already past is sent without waiting.
    std::this_thread::sleep_until(start + piece.after);
    if (!piece.bytes.empty()) {
      (void)!write(fd, piece.bytes.data(), piece.bytes.size());
      continue;
    }
    char byte;
    // Peeks without blocking. Zero means the client closed its side, EAGAIN means it is connected
    // but silent, and waiting data also counts as connected.
    const ssize_t got = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    std::lock_guard guard(lock_);
    hungUp_ = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    looked_.notify_all();
  }
}

bool RawServer::client_hung_up() {
  std::unique_lock hold(lock_);
  // Gives up after 20 seconds and then reports false, so a script without an empty piece also ends
  // in false.
  looked_.wait_for(hold, std::chrono::seconds(20), [&] { return hungUp_.has_value(); });
  return hungUp_.value_or(false);
}

void RawServer::listen_and_serve() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at zero, which makes the system choose a free one; getsockname() then reads
  // back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listenFd_, 16) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("raw server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  shutdown(listenFd_, SHUT_RDWR);  // wakes the blocked accept()
  // The join comes before the closes, so the descriptors are not closed under a running thread and
  // openFds_ can be read without the lock.
  thread_.join();
  close(listenFd_);
  for (int fd : openFds_) close(fd);
}

std::string RawServer::base() const {
  return "http://127.0.0.1:" + std::to_string(port_) + API_PATH;
}

int RawServer::connections() const {
  std::lock_guard guard(lock_);
  return connections_;
}

void RawServer::serve() {
  for (;;) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      std::lock_guard guard(lock_);
      ++connections_;
    }
    // With nothing to send the connection is parked open, and the client sees silence instead of a
    // close. The destructor closes it.
    if (reply_.empty() && pieces_.empty()) {
      std::lock_guard guard(lock_);
      openFds_.push_back(fd);
      continue;
    }
    // Read the request head (a test request carries at most a small body).
    std::string head;
    char buffer[4096];
    pollfd waiting{fd, POLLIN, 0};
    // Each wait for more bytes lasts at most 2 seconds. If the head stays incomplete the loop ends
    // and the reply is sent all the same.
    while (head.find("\r\n\r\n") == std::string::npos && poll(&waiting, 1, 2000) > 0) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      head.append(buffer, static_cast<size_t>(got));
    }
    if (pieces_.empty())
      (void)!write(fd, reply_.data(), reply_.size());
    else
      send_pieces(fd);
    if (closeAfterReply_) {
      // Half-close and drain first: closing with unread request bytes would reset
      // the connection and could destroy the reply before the client reads it.
      shutdown(fd, SHUT_WR);
      // Draining stops when the client closes or has been quiet for 500 ms.
      while (poll(&waiting, 1, 500) > 0 && read(fd, buffer, sizeof buffer) > 0) {
      }
      close(fd);
    } else {
      std::lock_guard guard(lock_);
      openFds_.push_back(fd);
    }
  }
}

}  // namespace qb::test
