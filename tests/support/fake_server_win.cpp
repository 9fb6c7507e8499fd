// The fake servers of fake_server.h on Winsock: the Windows build has no
// cpp-httplib (Debian ships it compiled for Linux only), so the listener the
// header names is a small server of our own, one thread and one request per
// connection, answering with Connection: close.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include "support/fake_server.h"

namespace httplib {

// The state behind the accepting thread. lock guards workers while that thread adds to it, and
// stopping is atomic because the destructor sets it from another thread.
class Server {
 public:
  SOCKET listener = INVALID_SOCKET;
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::vector<std::thread> workers;
};

}  // namespace httplib

namespace qb::test {
namespace {

std::string lower(std::string text) {
  // The characters go through unsigned char because tolower() is undefined for most negative
  // values. The length does not change, so positions found in the lowered text also fit the
  // original.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Binds to port zero so that the system picks a free one, and reports the choice through port.
// Throws if a step fails, so a caller never gets an invalid socket.
SOCKET listen_on_loopback(int& port) {
  // Winsock has to be started before the first socket is made. The static runs this once per
  // process, even when servers are built on several threads, and remembers whether it worked.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  const SOCKET listener = started ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof address;
  if (listener == INVALID_SOCKET ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
  port = ntohs(address.sin_port);
  return listener;
}

// A blocked accept() is not woken by closing the listener under wine: the wait
// is cut into short ones, and ends once the listener is closed or stop is set.
SOCKET accept_until_closed(SOCKET listener, const std::atomic<bool>* stop = nullptr) {
  for (;;) {
    if (stop != nullptr && stop->load()) return INVALID_SOCKET;
    // select() overwrites the set with its result, so it is filled again on each round.
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    // The second field is in microseconds, so one wait is 50 ms. That is about the longest a set
    // stop flag goes unnoticed.
    timeval wait{0, 50 * 1000};
    const int n = select(0, &ready, nullptr, nullptr, &wait);
    // A listener that has been closed makes select() fail, which ends the wait for callers that
    // pass no stop flag.
    if (n == SOCKET_ERROR) return INVALID_SOCKET;
    if (n > 0) return accept(listener, nullptr, nullptr);
  }
}

// Reads until the head is whole, then the body its Content-Length announces.
bool read_request(SOCKET peer, std::string& head, std::string& body) {
  DWORD wait = 2000;  // a client that sends nothing cannot hold the server up
  setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
  std::string data;
  char buffer[4096];
  std::size_t end = std::string::npos;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    const int got = recv(peer, buffer, sizeof buffer, 0);
    // The client closed, failed or stayed silent for the 2 seconds. The request is dropped as a
    // whole and the caller gets false.
    if (got <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  // Keeps the line break of the last header, so that parse() finds one at the end of each line.
  // For "GET / HTTP/1.1", "Host: a" and the blank line, end is 23: the head is the first 25
  // characters and the body starts at 27.
  head = data.substr(0, end + 2);
  body = data.substr(end + 4);
  const std::string lowered = lower(head);
  const auto at = lowered.find("\r\ncontent-length:");
  // The searched text is 17 characters long, so the number starts at at + 17; stoul() skips the
  // space before it and stops at the line break. Without the header the body counts as empty.
  const std::size_t length =
      at == std::string::npos ? 0 : std::stoul(head.substr(at + 17, head.find("\r\n", at + 2)));
  // The first reads may already have brought part of the body, so only the rest is waited for.
  while (body.size() < length) {
    const int got = recv(peer, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    body.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// Splits the request line at its first two spaces. In "GET /a?x=1 HTTP/1.1" they are at 3 and 10,
// so the target is the 6 characters "/a?x=1" and the path "/a". Expects a head whose lines each
// end in a line break, as read_request() leaves it.
RecordedRequest parse(const std::string& head, std::string body) {
  RecordedRequest request;
  const std::size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const std::size_t first = line.find(' ');
  const std::size_t second = line.find(' ', first + 1);
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, second - first - 1);
  // Without a question mark find() gives npos, and substr() then takes the whole target.
  request.path = request.target.substr(0, request.target.find('?'));
  for (std::size_t at = line_end + 2; at < head.size();) {
    const std::size_t next = head.find("\r\n", at);
    const std::string header = head.substr(at, next - at);
    at = next + 2;
    const std::size_t colon = header.find(':');
    // A line without a colon is not a header and is passed over.
    if (colon == std::string::npos) continue;
    std::size_t value = colon + 1;
    while (value < header.size() && header[value] == ' ') ++value;
    request.headers.emplace(lower(header.substr(0, colon)), header.substr(value));
  }
  request.body = std::move(body);
  return request;
}

// The phrase is for readers of the reply; HTTP clients go by the number, so a status not listed
// here works with the general word.
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

// send() may accept only part of the bytes, so the rest is offered again. An error ends the
// sending quietly, since a client is free to hang up early.
void send_all(SOCKET peer, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = send(peer, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Half-close and drain first: closing with unread request bytes would reset
// the connection and could destroy the reply before the client reads it.
void close_gently(SOCKET peer) {
  shutdown(peer, SD_SEND);
  char buffer[4096];
  // The draining ends when the client closes its side or sends nothing for half a second.
  DWORD wait = 500;
  setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
  while (recv(peer, buffer, sizeof buffer, 0) > 0) {
  }
  closesocket(peer);
}

}  // namespace

std::string RecordedRequest::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

FakeServer::FakeServer() : server_(std::make_unique<httplib::Server>()) {
  // Listening starts before the thread does, so port_ is set when the constructor returns and an
  // early client waits in the backlog.
  server_->listener = listen_on_loopback(port_);
  thread_ = std::thread([this] {
    for (;;) {
      const SOCKET peer = accept_until_closed(server_->listener, &server_->stopping);
      if (peer == INVALID_SOCKET) return;  // the listener was closed
      std::lock_guard guard(server_->lock);
      // Each connection has a thread of its own, so a scripted answer that hangs does not keep
      // other requests from being served.
      server_->workers.emplace_back([this, peer] {
        std::string head;
        std::string body;
        // An incomplete request is neither recorded nor answered; its connection is just closed.
        if (read_request(peer, head, body)) {
          const FakeResponse scripted = respond(parse(head, std::move(body)));
          // The exact body size goes into Content-Length, so the client knows where the answer
          // ends. Scripted headers are added after the fixed ones and do not replace them.
          std::string reply = "HTTP/1.1 " + std::to_string(scripted.status) + " " +
                              reason(scripted.status) +
                              "\r\nContent-Type: " + scripted.contentType +
                              "\r\nContent-Length: " + std::to_string(scripted.body.size()) +
                              "\r\nConnection: close\r\n";
          for (const auto& [name, value] : scripted.headers) reply += name + ": " + value + "\r\n";
          send_all(peer, reply + "\r\n" + scripted.body);
        }
        close_gently(peer);
      });
    }
  });
}

FakeServer::~FakeServer() {
  {
    std::lock_guard guard(lock_);
    // Set under lock_ so that a worker about to wait in respond() cannot miss the notification.
    stopping_ = true;
  }
  released_.notify_all();
  server_->stopping = true;
  // Once the accepting thread has ended no worker can be added, so the list is walked without its
  // lock. The workers are joined last but still within the destructor, because they use the routes
  // and the request record.
  thread_.join();
  closesocket(server_->listener);
  for (std::thread& worker : server_->workers) worker.join();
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
  const SOCKET peer = static_cast<SOCKET>(fd);
  for (const TimedPiece& piece : pieces_) {
    // The times are measured from the start and not from the previous piece, so pieces at 100 and
    // 300 ms are 200 ms apart.
    std::this_thread::sleep_until(start + piece.after);
    if (!piece.bytes.empty()) {
      send_all(peer, piece.bytes);
      continue;
    }
    // Readable with nothing to read: the client has closed its side (or reset it).
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(peer, &ready);
    timeval now{0, 0};
    bool gone = false;
    // The zero timeout only asks for the present state. A silent but connected client is not
    // readable, and calling recv() on it would block, so it is skipped and gone stays false.
    if (select(0, &ready, nullptr, nullptr, &now) > 0) {
      char byte;
      // Peeking leaves the byte in place. A result of one means the client sent more data and is
      // still there.
      gone = recv(peer, &byte, 1, MSG_PEEK) <= 0;
    }
    std::lock_guard guard(lock_);
    hungUp_ = gone;
    looked_.notify_all();
  }
}

bool RawServer::client_hung_up() {
  std::unique_lock hold(lock_);
  // Waits up to 20 seconds for the first look. If none has happened by then the answer is false.
  looked_.wait_for(hold, std::chrono::seconds(20), [&] { return hungUp_.has_value(); });
  return hungUp_.value_or(false);
}

void RawServer::listen_and_serve() {
  // The header keeps sockets as int; Windows socket handles are small numbers.
  listenFd_ = static_cast<int>(listen_on_loopback(port_));
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  closesocket(static_cast<SOCKET>(listenFd_));  // ends the accepting loop
  // After the join nothing else touches openFds_, so the parked sockets can be closed without the
  // lock.
  thread_.join();
  for (int fd : openFds_) closesocket(static_cast<SOCKET>(fd));
}

std::string RawServer::base() const {
  return "http://127.0.0.1:" + std::to_string(port_) + API_PATH;
}

int RawServer::connections() const {
  std::lock_guard guard(lock_);
  return connections_;
}

// Handles one connection at a time: while pieces are being sent or a client is drained, the next
// client waits in the backlog.
void RawServer::serve() {
  for (;;) {
    const SOCKET peer = accept_until_closed(static_cast<SOCKET>(listenFd_));
    if (peer == INVALID_SOCKET) return;
    {
      std::lock_guard guard(lock_);
      ++connections_;
    }
    // Nothing to send means never answering: the socket is parked so that the client sees neither
    // bytes nor a close until the destructor runs.
    if (reply_.empty() && pieces_.empty()) {
      std::lock_guard guard(lock_);
      openFds_.push_back(static_cast<int>(peer));
      continue;
    }
    // Read the request head (a test request carries at most a small body).
    std::string head;
    char buffer[4096];
    DWORD wait = 2000;
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
    while (head.find("\r\n\r\n") == std::string::npos) {
      const int got = recv(peer, buffer, sizeof buffer, 0);
      // A timeout or a close ends the reading, and the reply is still sent, even without a
      // complete head.
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    if (pieces_.empty())
      send_all(peer, reply_);
    else
      send_pieces(static_cast<int>(peer));
    if (closeAfterReply_) {
      close_gently(peer);
    } else {
      std::lock_guard guard(lock_);
      // Kept open on purpose, so the client has to find the end of the reply from its content and
      // not from a close.
      openFds_.push_back(static_cast<int>(peer));
    }
  }
}

}  // namespace qb::test
