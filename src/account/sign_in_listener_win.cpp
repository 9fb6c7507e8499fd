// Windows: the sign-in listener on Winsock. One thread accepts; every connection
// gets a thread of its own, so a client that sends nothing only holds itself up.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <string_view>

#include "account/sign_in_listener.h"
#include "base/fatal.h"
#include "base/threads.h"

namespace qb {

namespace {

// The largest request head read; a longer one is refused unread.
constexpr std::size_t REQUEST_CAP = 8192;
// How long one connection may take to send its request head.
constexpr auto READ_DEADLINE = std::chrono::seconds(5);
// How long a client has to close its end after the answer.
constexpr auto CLOSE_DEADLINE = std::chrono::seconds(2);
// How often the accept thread looks whether the listener was closed.
constexpr long CLOSE_CHECK_US = 50'000;

}  // namespace

struct SignInListener {
  SOCKET socket = INVALID_SOCKET;
  LoopbackQueue queue;
  std::mutex closeLock;
  std::condition_variable socketClosed;
  bool closeAsked = false;
  bool socketGone = false;  // the accept thread has closed the listening socket
};

LoopbackQueue& listener_queue(SignInListener& listener) { return listener.queue; }

namespace {

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Service Unavailable";
  }
}

void send_all(SOCKET s, std::string_view bytes) {
  while (!bytes.empty()) {
    const int sent = send(s, bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent <= 0) return;  // the browser went away: its answer is dropped
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void write_answer(SOCKET s, const LoopbackAnswer& answer) {
  std::string out =
      "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_phrase(answer.status) + "\r\n";
  if (!answer.contentType.empty()) out += "Content-Type: " + answer.contentType + "\r\n";
  out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += answer.body;
  send_all(s, out);
}

// Waits at most until deadline for s to have bytes or its end; false on timeout.
bool wait_readable(SOCKET s, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval wait{static_cast<long>(left.count() / 1'000'000),
               static_cast<long>(left.count() % 1'000'000)};
  return select(0, &readable, nullptr, nullptr, &wait) != 0;  // an error reads as ready
}

enum class ReadOutcome { Head, TooLarge, TimedOut, Gone };

// Reads up to the end of the request head, within the cap and the deadline.
ReadOutcome read_head(SOCKET s, std::string& head) {
  const auto deadline = std::chrono::steady_clock::now() + READ_DEADLINE;
  char chunk[1024];
  for (;;) {
    const std::size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos)
      return end + 4 <= REQUEST_CAP ? ReadOutcome::Head : ReadOutcome::TooLarge;
    if (head.size() >= REQUEST_CAP) return ReadOutcome::TooLarge;
    if (!wait_readable(s, deadline)) return ReadOutcome::TimedOut;
    const int got = recv(s, chunk, sizeof chunk, 0);
    if (got <= 0) return ReadOutcome::Gone;
    head.append(chunk, static_cast<std::size_t>(got));
  }
}

// The target of "METHOD SP target SP version"; none when the line is not of that form.
std::optional<std::string> request_target(std::string_view head) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return std::nullopt;
  if (line.substr(second + 1).substr(0, 5) != "HTTP/") return std::nullopt;
  return std::string(line.substr(first + 1, second - first - 1));
}

// The client closes first, so the wait after a closed connection (TIME_WAIT) is
// its own: with the exclusive-use option such a wait on the listener's side would
// keep the next sign-in from binding the port for minutes. A client that stays
// gets a reset, which leaves no wait either.
void close_after_client(SOCKET s) {
  const auto deadline = std::chrono::steady_clock::now() + CLOSE_DEADLINE;
  char chunk[1024];
  bool client_closed = false;
  while (!client_closed && wait_readable(s, deadline)) {
    const int got = recv(s, chunk, sizeof chunk, 0);
    client_closed = got <= 0;
  }
  if (!client_closed) {
    const linger reset{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
  }
  closesocket(s);
}

void serve_connection(SignInListener& l, SOCKET s) {
  std::string head;
  const ReadOutcome read = read_head(s, head);
  if (read == ReadOutcome::TooLarge) {
    write_answer(s, {431, "", ""});
  } else if (read == ReadOutcome::TimedOut) {
    write_answer(s, {408, "", ""});
  } else if (read == ReadOutcome::Head) {
    const std::optional<std::string> target = request_target(head);
    if (!target) {
      write_answer(s, {400, "", ""});
    } else if (const auto answer = hand_over(l.queue, *target)) {
      write_answer(s, *answer);
    } else {
      // The sign-in has ended meanwhile: nothing will answer this one.
      write_answer(s, {503, "", ""});
    }
  }
  close_after_client(s);
}

// Whether the listener was asked to close; if so the socket is closed here, so no
// accept can run on a handle that another socket has taken over meanwhile.
bool closed_here(SignInListener& l) {
  std::lock_guard<std::mutex> hold(l.closeLock);
  if (!l.closeAsked) return false;
  closesocket(l.socket);
  l.socketGone = true;
  l.socketClosed.notify_all();
  return true;
}

void accept_loop(const std::shared_ptr<SignInListener>& listener) {
  SignInListener& l = *listener;
  while (!closed_here(l)) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(l.socket, &readable);
    timeval wait{0, CLOSE_CHECK_US};
    const int ready = select(0, &readable, nullptr, nullptr, &wait);
    if (ready == SOCKET_ERROR) break;
    if (ready == 0) continue;
    const SOCKET client = accept(l.socket, nullptr, nullptr);
    if (client == INVALID_SOCKET) {
      // A client that reset its connection before it was taken is no listener fault.
      if (WSAGetLastError() == WSAECONNRESET) continue;
      break;
    }
    start_detached([listener, client] { serve_connection(*listener, client); });
  }
  end_accepting(l.queue);
  if (!l.socketGone) {
    // A listener error: wait for the sign-in thread's close, which frees the port.
    std::unique_lock<std::mutex> hold(l.closeLock);
    l.socketClosed.wait(hold, [&] { return l.closeAsked; });
    if (!l.socketGone) {
      closesocket(l.socket);
      l.socketGone = true;
      l.socketClosed.notify_all();
    }
  }
}

// The process's Winsock stays started: the listener may be opened many times.
void start_winsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) fatal("Winsock could not be started");
}

}  // namespace

std::shared_ptr<SignInListener> open_sign_in_listener() {
  start_winsock();
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return nullptr;
  // Exclusive use, never SO_REUSEADDR: no other socket may bind the port while the
  // listener holds it, so the browser's requests reach no one else.
  const BOOL yes = TRUE;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(SIGN_IN_PORT);
  const bool bound = setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                                reinterpret_cast<const char*>(&yes), sizeof yes) == 0 &&
                     inet_pton(AF_INET, SIGN_IN_HOST, &addr.sin_addr) == 1 &&
                     bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                     listen(s, SOMAXCONN) == 0;
  if (!bound) {
    closesocket(s);
    return nullptr;
  }
  auto listener = std::make_shared<SignInListener>();
  listener->socket = s;
  start_detached([listener] { accept_loop(listener); });
  return listener;
}

void close_sign_in_listener(SignInListener& l) {
  close_queue(l.queue);
  std::unique_lock<std::mutex> hold(l.closeLock);
  l.closeAsked = true;
  l.socketClosed.notify_all();
  l.socketClosed.wait(hold, [&] { return l.socketGone; });
}

}  // namespace qb
