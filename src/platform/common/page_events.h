// Events on their way to the page, in the order they were sent. The page draws
// only the newest state, and a state of several megabytes costs the web process
// its size for as long as it waits there: so at most one state is evaluated at a
// time, and a state that has not left yet is replaced by a newer one in its
// place (events sent after it still follow it). Engine-independent: the rules are
// tested on their own.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qb::common {

class PageEvents {
 public:
  struct Item {
    std::string script;       // the script to run, or the payload of an event sent as data
    std::uint64_t state = 0;  // the state's serial; 0: another event
    // A wait for the page's next frame after the items before it (script empty):
    // called once that frame is drawn.
    std::function<void()> drawn;
    std::string event;  // empty: script is a script; else the event script carries
  };

  // From any thread. True when the caller must have take() run on the main
  // thread (no run is pending yet). With an event name, script is that event's
  // payload, for a host that hands it over as data rather than as script.
  bool push(bool is_state, std::string script, std::string event = {});
  bool push_frame_wait(std::function<void()> drawn);

  // On the main thread: the items to hand to the page now, in order. Stops
  // before a state while another one is still being evaluated.
  std::vector<Item> take();

  // The page finished evaluating the state with this serial (or failed to).
  void evaluated(std::uint64_t state);

  // A new page: what was in flight will never be answered.
  void forget_in_flight();

  std::uint64_t in_flight() const;
  std::size_t waiting() const;

 private:
  mutable std::mutex mu_;
  std::deque<Item> queue_;
  std::uint64_t next_serial_ = 1;
  std::uint64_t in_flight_ = 0;
  bool take_pending_ = false;
};

}  // namespace qb::common
