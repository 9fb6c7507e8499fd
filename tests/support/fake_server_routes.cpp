// The scripted answers and the record of requests, alike for every platform's server.
#include "support/fake_server.h"

namespace qb::test {

std::string FakeServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FakeServer::base() const { return origin() + API_PATH; }

void FakeServer::answer(const std::string& method, const std::string& path, FakeResponse response) {
  // The lambda owns a copy of the response, so it gives the same answer for as many requests as
  // come.
  answer(method, path, [response](const RecordedRequest&) { return response; });
}

void FakeServer::answer(const std::string& method, const std::string& path, FakeHandler handler) {
  std::lock_guard guard(lock_);
  // Assignment replaces an earlier script for the same method and path. The match is exact.
  routes_[{method, path}] = std::move(handler);
}

void FakeServer::redirect(const std::string& method, const std::string& path, int status,
                          const std::string& location) {
  FakeResponse response(status, "", "text/plain");
  response.headers.emplace_back("Location", location);
  answer(method, path, std::move(response));
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

std::vector<RecordedRequest> FakeServer::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  // Moving out of the entries is harmless, because requests() returned a copy.
  for (RecordedRequest& request : requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

FakeResponse FakeServer::respond(const RecordedRequest& request) {
  FakeHandler handler;
  {
    std::lock_guard guard(lock_);
    // Recorded before the route is looked up, so unscripted and hanging requests can be seen too.
    requests_.push_back(request);
    auto it = routes_.find({request.method, request.path});
    if (it == routes_.end()) {
      return FakeResponse(404, R"({"message":"not scripted"})");
    }
    // The handler is copied out and run without lock_, so it may call requests() or answer()
    // itself.
    handler = it->second;
  }
  FakeResponse response = handler(request);
  if (response.hang) {
    std::unique_lock guard(lock_);
    // Waiting gives lock_ back, so other requests are still served while this one hangs.
    released_.wait(guard, [this] { return stopping_; });
  }
  return response;
}

}  // namespace qb::test
