#include "account/sign_in_listener.h"

#include <algorithm>

namespace qb {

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

}  // namespace qb
