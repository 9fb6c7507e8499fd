// What every host's loop does alike: waiting for a function posted to the main
// thread. Asynchronous tasks start on base/threads.h's detached threads.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "base/threads.h"
#include "platform/platform.h"

namespace qb::platform {

// Posts fn through the loop and waits until it has run; never from the main thread.
inline void post_and_wait(Loop& loop, const std::function<void()>& fn) {
  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false;
  loop.post([&] {
    fn();
    std::lock_guard<std::mutex> hold(mu);
    done = true;
    done_cv.notify_one();
  });
  std::unique_lock<std::mutex> hold(mu);
  done_cv.wait(hold, [&] { return done; });
}

}  // namespace qb::platform
