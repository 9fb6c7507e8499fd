#include "base/threads.h"

#include <string>
#include <system_error>
#include <thread>

#include "base/fatal.h"

namespace qb {

void start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("cannot start a thread: ") + e.what());
  }
}

}  // namespace qb
