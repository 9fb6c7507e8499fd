// The sign-in's loopback listener, the same on both systems over the socket calls
// of loopback_socket.h. One thread serves every connection from a poll loop, with
// caps on what any client can make it hold: the request head, the bytes drained
// after the answer, the number of connections, and a deadline per connection.
// Requests are handed to the sign-in thread one at a time through a queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/sign_in.h"

namespace qb {

// The largest request head read; a longer one is refused with 431.
inline constexpr std::size_t REQUEST_HEAD_CAP = 8192;
// How long a connection may take to send its request head (then 408).
inline constexpr std::chrono::milliseconds REQUEST_DEADLINE{5000};
// After the answer: how long the client has to close its end, and how much of what
// it still sends (a body, say) is read and dropped meanwhile, before a reset.
inline constexpr std::chrono::milliseconds CLOSE_DEADLINE{2000};
inline constexpr std::size_t DRAIN_CAP = 65536;

// What the listener does with a complete request head: hand its target to the
// sign-in, or answer at once with refusal (a malformed head, or a Host that names
// no loopback host, as a page of another site reaching the port would send).
struct ScreenedRequest {
  std::optional<std::string> target;
  LoopbackAnswer refusal;
};
ScreenedRequest screen_request(std::string_view head);

// "localhost", "127.0.0.1" or "[::1]", without a port or with the sign-in's.
bool names_loopback_host(std::string_view host);

// The bytes of an answer: status line, headers and body.
std::string answer_bytes(const LoopbackAnswer& answer);

// A request the listener holds open until the sign-in thread answers it.
struct PendingRequest {
  std::string target;
  std::optional<LoopbackAnswer> answer;
};

// The requests between the listener's thread and the sign-in thread, one at a time.
struct LoopbackQueue {
  std::mutex lock;
  std::condition_variable changed;  // a request arrived or was answered, or the listener closed
  std::deque<PendingRequest*> waiting;
  bool closed = false;
  bool acceptEnded = false;  // the listener can take no more connections
};

// Listener side: waits until the sign-in thread answers target; none when the
// listener closed first (nothing will answer it then).
std::optional<LoopbackAnswer> hand_over(LoopbackQueue& queue, std::string target);

// Listener side: no more requests will come (the accept loop has returned).
void end_accepting(LoopbackQueue& queue);

// Sign-in side: marks the queue closed, so waiting requests are let go.
void close_queue(LoopbackQueue& queue);

enum class WaitOutcome { Request, NoneYet, ListenerFailed };

// Sign-in side: waits at most `longest` for the next request; on Request, *taken is it.
WaitOutcome next_request(LoopbackQueue& queue, std::chrono::milliseconds longest,
                         PendingRequest** taken);

// Sign-in side: the answer the listener writes back for request.
void answer_request(LoopbackQueue& queue, PendingRequest& request, LoopbackAnswer answer);

// The queue of an open listener.
LoopbackQueue& listener_queue(SignInListener& listener);

}  // namespace qb
