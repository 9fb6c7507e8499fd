// What every host's loop does alike: waiting for a function posted to the main
// thread, and the detached threads of asynchronous tasks.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/fatal.h"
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

// A task on a thread of its own; a thread that cannot be started is fatal.
inline void start_detached(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
  } catch (const std::exception& e) {
    fatal(std::string("cannot start a task thread: ") + e.what());
  }
}

}  // namespace qb::platform
