// What every loopback test server does with cpp-httplib once it is bound.
#pragma once

#include <httplib.h>

#include <chrono>
#include <thread>

namespace qb::test {

// One handler for every method and path: the server decides what is asked.
inline void route_every_method(httplib::Server& server, const httplib::Server::Handler& handler) {
  const char* any = ".*";
  server.Get(any, handler).Post(any, handler).Put(any, handler).Delete(any, handler);
  server.Patch(any, handler);
}

// Serves the bound server on a thread of its own and returns once it accepts:
// stop() is a no-op until the loop runs, and the servers' destructors rely on it.
inline std::thread serve_in_background(httplib::Server& server) {
  std::thread thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return thread;
}

}  // namespace qb::test
