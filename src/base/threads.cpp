/*
 * Moves the body into a new thread and detaches it at once; a failed start ends the process
 * through fatal.
 */
#include "base/threads.h"

#include <exception>
#include <string>
#include <thread>

#include "base/fatal.h"

namespace qb {

void start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::exception& e) {
    fatal(std::string("cannot start a thread: ") + e.what());
  }
}

}  // namespace qb
