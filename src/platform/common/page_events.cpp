#include "platform/common/page_events.h"

#include <algorithm>

namespace qb::common {

bool PageEvents::push(bool is_state, std::string script, std::string event) {
  std::lock_guard<std::mutex> hold(mu_);
  if (is_state) {
    auto waiting = std::find_if(queue_.begin(), queue_.end(),
                                [](const Item& item) { return item.state != 0; });
    if (waiting != queue_.end()) {
      waiting->script = std::move(script);
      waiting->state = next_serial_++;
      waiting->event = std::move(event);
    } else {
      queue_.push_back(Item{std::move(script), next_serial_++, nullptr, std::move(event)});
    }
  } else {
    queue_.push_back(Item{std::move(script), 0, nullptr, std::move(event)});
  }
  if (take_pending_) return false;
  take_pending_ = true;
  return true;
}

bool PageEvents::push_frame_wait(std::function<void()> drawn) {
  std::lock_guard<std::mutex> hold(mu_);
  queue_.push_back(Item{std::string(), 0, std::move(drawn), {}});
  if (take_pending_) return false;
  take_pending_ = true;
  return true;
}

std::vector<PageEvents::Item> PageEvents::take() {
  std::lock_guard<std::mutex> hold(mu_);
  // Cleared first: a push after this point is either taken now or asks for another run.
  take_pending_ = false;
  std::vector<Item> out;
  while (!queue_.empty()) {
    Item& front = queue_.front();
    if (front.state != 0) {
      if (in_flight_ != 0) break;
      in_flight_ = front.state;
    }
    out.push_back(std::move(front));
    queue_.pop_front();
  }
  return out;
}

void PageEvents::evaluated(std::uint64_t state) {
  std::lock_guard<std::mutex> hold(mu_);
  // An answer for a state of a page that was replaced meanwhile changes nothing.
  if (state != 0 && state == in_flight_) in_flight_ = 0;
}

void PageEvents::forget_in_flight() {
  std::lock_guard<std::mutex> hold(mu_);
  in_flight_ = 0;
}

std::uint64_t PageEvents::in_flight() const {
  std::lock_guard<std::mutex> hold(mu_);
  return in_flight_;
}

std::size_t PageEvents::waiting() const {
  std::lock_guard<std::mutex> hold(mu_);
  return queue_.size();
}

}  // namespace qb::common
