#include "account/sign_in_listener.h"

#include <algorithm>
#include <vector>

#include "account/loopback_socket.h"
#include "base/threads.h"

namespace qb {

// ---- the hand-over to the sign-in thread

std::optional<LoopbackAnswer> hand_over(LoopbackQueue& q, std::string target) {
  PendingRequest pending{std::move(target), std::nullopt};
  std::unique_lock<std::mutex> hold(q.lock);
  if (q.closed) return std::nullopt;
  q.waiting.push_back(&pending);
  q.changed.notify_all();
  q.changed.wait(hold, [&] { return pending.answer || q.closed; });
  if (!pending.answer) std::erase(q.waiting, &pending);
  return std::move(pending.answer);
}

void end_accepting(LoopbackQueue& q) {
  std::lock_guard<std::mutex> hold(q.lock);
  q.acceptEnded = true;
  q.changed.notify_all();
}

void close_queue(LoopbackQueue& q) {
  std::lock_guard<std::mutex> hold(q.lock);
  q.closed = true;
  q.changed.notify_all();
}

WaitOutcome next_request(LoopbackQueue& q, std::chrono::milliseconds longest,
                         PendingRequest** taken) {
  std::unique_lock<std::mutex> hold(q.lock);
  q.changed.wait_for(hold, longest, [&] { return !q.waiting.empty() || q.acceptEnded; });
  if (!q.waiting.empty()) {
    *taken = q.waiting.front();
    q.waiting.pop_front();
    return WaitOutcome::Request;
  }
  return q.acceptEnded ? WaitOutcome::ListenerFailed : WaitOutcome::NoneYet;
}

void answer_request(LoopbackQueue& q, PendingRequest& request, LoopbackAnswer answer) {
  std::lock_guard<std::mutex> hold(q.lock);
  request.answer = std::move(answer);
  q.changed.notify_all();
}

// ---- reading requests and writing answers

namespace {

bool same_ascii_letters(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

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

}  // namespace

bool names_loopback_host(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  const std::size_t colon = host.rfind(':');
  const bool bracketed = !host.empty() && host.front() == '[';
  if (colon != std::string_view::npos && (!bracketed || colon > host.find(']'))) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port != std::to_string(SIGN_IN_PORT)) return false;
  }
  return same_ascii_letters(name, "localhost") || name == "127.0.0.1" || name == "[::1]";
}

ScreenedRequest screen_request(std::string_view head) {
  ScreenedRequest screened;
  screened.refusal = {400, "", "", {}};
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos || first == 0) return screened;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return screened;
  if (line.substr(second + 1).substr(0, 5) != "HTTP/") return screened;

  // Exactly one Host, and it names this machine: a page of another site that got
  // the browser here (by a name that resolves to 127.0.0.1) sends its own name.
  int hosts = 0;
  bool loopback = false;
  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || !same_ascii_letters(field.substr(0, colon), "host"))
      continue;
    ++hosts;
    loopback = names_loopback_host(trimmed(field.substr(colon + 1)));
  }
  if (hosts != 1 || !loopback) return screened;
  screened.target = std::string(line.substr(first + 1, second - first - 1));
  return screened;
}

std::string answer_bytes(const LoopbackAnswer& answer) {
  std::string out =
      "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_phrase(answer.status) + "\r\n";
  if (!answer.contentType.empty()) out += "Content-Type: " + answer.contentType + "\r\n";
  for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += answer.body;
  return out;
}

// ---- the listener

struct SignInListener {
  std::vector<SocketHandle> sockets;  // 127.0.0.1, and [::1] where the machine has it
  LoopbackQueue queue;
  std::mutex closeLock;
  std::condition_variable socketsClosed;
  bool closeAsked = false;
  bool socketsGone = false;  // the listener's thread has closed the listening sockets
};

LoopbackQueue& listener_queue(SignInListener& listener) { return listener.queue; }

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// New connections taken per round, so those taken already are read in between.
constexpr std::size_t ACCEPTS_PER_ROUND = 8;
// How often the listener's thread looks whether the listener was closed.
constexpr milliseconds CLOSE_CHECK{50};
// Out of descriptors: the waiting connections stay queued for this long.
constexpr milliseconds OUT_OF_DESCRIPTORS_PAUSE{100};

enum class Phase { Reading, Writing, Draining };

struct Connection {
  SocketHandle socket = NO_SOCKET;
  Clock::time_point opened;
  Clock::time_point deadline;
  Phase phase = Phase::Reading;
  std::string bytes;  // Reading: the request head so far; Writing: the answer left to send
  std::size_t drained = 0;
};

void start_answer(Connection& c, const LoopbackAnswer& answer) {
  c.phase = Phase::Writing;
  c.bytes = answer_bytes(answer);
  c.deadline = Clock::now() + CLOSE_DEADLINE;
}

// Each returns false when the connection is over; its socket is closed then.
bool write_some(Connection& c) {
  while (!c.bytes.empty()) {
    const long sent = send_some(c.socket, c.bytes.data(), c.bytes.size());
    if (sent == IO_WOULD_BLOCK) return true;
    if (sent <= 0) {
      reset_socket(c.socket);  // the browser went away: its answer is dropped
      return false;
    }
    c.bytes.erase(0, static_cast<std::size_t>(sent));
  }
  // The client closes first, so the wait after a closed connection (TIME_WAIT) is
  // its own: on Windows such a wait on the listener's side would keep the next
  // sign-in from binding the port for minutes.
  c.phase = Phase::Draining;
  std::string().swap(c.bytes);
  return true;
}

bool drain(Connection& c) {
  char chunk[4096];
  for (;;) {
    const long got = receive_some(c.socket, chunk, sizeof chunk);
    if (got == IO_WOULD_BLOCK) return true;
    if (got == 0) {
      close_socket(c.socket);
      return false;
    }
    if (got < 0 || (c.drained += static_cast<std::size_t>(got)) > DRAIN_CAP) {
      reset_socket(c.socket);
      return false;
    }
  }
}

bool read_head(SignInListener& l, Connection& c) {
  char chunk[4096];
  for (;;) {
    const std::size_t room = REQUEST_HEAD_CAP - c.bytes.size();
    const long got = receive_some(c.socket, chunk, std::min(sizeof chunk, room));
    if (got == IO_WOULD_BLOCK) return true;
    if (got <= 0) {
      // Gone before its request was whole: nothing to answer.
      if (got == 0) {
        close_socket(c.socket);
      } else {
        reset_socket(c.socket);
      }
      return false;
    }
    const std::size_t before = c.bytes.size();
    c.bytes.append(chunk, static_cast<std::size_t>(got));
    const std::size_t end = c.bytes.find("\r\n\r\n", before < 3 ? 0 : before - 3);
    if (end != std::string::npos) {
      // What follows the head (a body) is dropped with the rest after the answer.
      c.drained = c.bytes.size() - end - 4;
      c.bytes.resize(end + 4);
      const ScreenedRequest screened = screen_request(c.bytes);
      std::optional<LoopbackAnswer> answer =
          screened.target ? hand_over(l.queue, *screened.target) : screened.refusal;
      // None: the sign-in has ended meanwhile, and nothing will answer this one.
      start_answer(c, answer ? *answer : LoopbackAnswer{503, "", "", {}});
      return write_some(c);
    }
    if (c.bytes.size() >= REQUEST_HEAD_CAP) {
      start_answer(c, {431, "", "", {}});
      return write_some(c);
    }
  }
}

bool serve(SignInListener& l, Connection& c) {
  switch (c.phase) {
    case Phase::Reading:
      return read_head(l, c);
    case Phase::Writing:
      return write_some(c);
    case Phase::Draining:
      break;
  }
  return drain(c);
}

bool past_deadline(Connection& c, Clock::time_point now) {
  if (now < c.deadline) return false;
  if (c.phase == Phase::Reading) {
    start_answer(c, {408, "", "", {}});
    return !write_some(c);
  }
  reset_socket(c.socket);
  return true;
}

// At the cap, the connection that gives way to a new one: the one that has waited
// longest without sending its whole request, else the longest in its answer's
// tail. So clients that connect and send nothing never lock the browser out.
std::size_t giving_way(const std::vector<Connection>& connections) {
  std::size_t chosen = 0;
  const auto rank = [](const Connection& c) { return c.phase == Phase::Reading ? 0 : 1; };
  for (std::size_t i = 1; i < connections.size(); ++i) {
    const Connection& a = connections[i];
    const Connection& b = connections[chosen];
    if (rank(a) < rank(b) || (rank(a) == rank(b) && a.opened < b.opened)) chosen = i;
  }
  return chosen;
}

// Whether the listener was asked to close; if so the listening sockets are closed
// here, by the thread that polls them, so none is used after it was closed.
bool closed_here(SignInListener& l, std::vector<Connection>& connections) {
  std::lock_guard<std::mutex> hold(l.closeLock);
  if (!l.closeAsked) return false;
  for (const Connection& c : connections) reset_socket(c.socket);
  connections.clear();
  for (const SocketHandle s : l.sockets) close_socket(s);
  l.socketsGone = true;
  l.socketsClosed.notify_all();
  return true;
}

void serve_connections(const std::shared_ptr<SignInListener>& listener) {
  SignInListener& l = *listener;
  const std::size_t cap = connection_cap();
  std::vector<Connection> connections;
  std::vector<SocketWatch> watches;
  Clock::time_point paused_until{};
  bool broken = false;
  while (!broken && !closed_here(l, connections)) {
    Clock::time_point now = Clock::now();
    const bool accepting = now >= paused_until;
    watches.clear();
    milliseconds longest = CLOSE_CHECK;
    if (accepting) {
      for (const SocketHandle s : l.sockets) watches.push_back({s, true, false});
    } else {
      longest = std::min(longest, std::chrono::ceil<milliseconds>(paused_until - now));
    }
    const std::size_t first_connection = watches.size();
    for (const Connection& c : connections) {
      watches.push_back({c.socket, c.phase != Phase::Writing, c.phase == Phase::Writing});
      longest = std::min(longest, std::chrono::ceil<milliseconds>(c.deadline - now));
    }
    if (!wait_for_sockets(watches, std::max(longest, milliseconds(0)))) break;

    // What the connections sent first, then their deadlines, then new connections.
    std::vector<Connection> kept;
    kept.reserve(connections.size());
    now = Clock::now();
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      const SocketWatch& w = watches[first_connection + i];
      if ((w.readable || w.writable || w.failed) && !serve(l, c)) continue;
      if (past_deadline(c, now)) continue;
      kept.push_back(std::move(c));
    }
    connections.swap(kept);

    for (std::size_t i = 0; accepting && i < first_connection && !broken; ++i) {
      if (watches[i].failed) broken = true;
      if (!watches[i].readable) continue;
      for (std::size_t taken = 0; taken < ACCEPTS_PER_ROUND && !broken; ++taken) {
        SocketHandle client = NO_SOCKET;
        const AcceptOutcome outcome = accept_client(l.sockets[i], &client);
        if (outcome == AcceptOutcome::NoneWaiting) break;
        if (outcome == AcceptOutcome::OutOfDescriptors) {
          paused_until = Clock::now() + OUT_OF_DESCRIPTORS_PAUSE;
          break;
        }
        if (outcome == AcceptOutcome::Broken) {
          broken = true;
          break;
        }
        if (connections.size() >= cap) {
          const std::size_t victim = giving_way(connections);
          reset_socket(connections[victim].socket);
          connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(victim));
        }
        const Clock::time_point opened = Clock::now();
        Connection c{client, opened, opened + REQUEST_DEADLINE, Phase::Reading, {}, 0};
        // A browser's request is usually in already: serve it before it can give way.
        if (serve(l, c)) connections.push_back(std::move(c));
      }
    }
  }
  end_accepting(l.queue);
  // A listener error: wait for the sign-in thread's close, which frees the port.
  std::unique_lock<std::mutex> hold(l.closeLock);
  l.socketsClosed.wait(hold, [&] { return l.closeAsked; });
  if (!l.socketsGone) {
    for (const Connection& c : connections) reset_socket(c.socket);
    for (const SocketHandle s : l.sockets) close_socket(s);
    l.socketsGone = true;
    l.socketsClosed.notify_all();
  }
}

}  // namespace

std::shared_ptr<SignInListener> open_sign_in_listener() {
  auto listener = std::make_shared<SignInListener>();
  for (const LoopbackFamily family : {LoopbackFamily::V4, LoopbackFamily::V6}) {
    SocketHandle s = NO_SOCKET;
    const BindOutcome bound = listen_on_loopback(family, SIGN_IN_PORT, &s);
    // The browser may reach "localhost" on either address: a socket of someone
    // else on either one would take the callback, so either one held is busy.
    // Only IPv4 must exist: a machine without IPv6 sends nothing to [::1].
    if (bound == BindOutcome::Bound) {
      listener->sockets.push_back(s);
    } else if (bound == BindOutcome::Busy || family == LoopbackFamily::V4) {
      for (const SocketHandle held : listener->sockets) close_socket(held);
      return nullptr;
    }
  }
  start_detached([listener] { serve_connections(listener); });
  return listener;
}

void close_sign_in_listener(SignInListener& l) {
  close_queue(l.queue);
  std::unique_lock<std::mutex> hold(l.closeLock);
  l.closeAsked = true;
  l.socketsClosed.notify_all();
  l.socketsClosed.wait(hold, [&] { return l.socketsGone; });
}

}  // namespace qb
