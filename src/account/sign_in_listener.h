// The sign-in's loopback listener: one small interface, a form per system. The
// hand-over of requests to the sign-in thread is shared; each system's form only
// binds, accepts, reads one request, passes it on and writes the answer back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account/sign_in.h"

namespace qb {

// A request the listener holds open until the sign-in thread answers it.
struct PendingRequest {
  std::string target;
  std::optional<LoopbackAnswer> answer;
};

// The requests between the listener's threads and the sign-in thread, one at a time.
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
