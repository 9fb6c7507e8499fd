// An HTTPS stand-in for the product's server on 127.0.0.1 with a random port.
// Its certificate (for the address 127.0.0.1) is made once per test process;
// a client trusts it through test_ca_file(). Routes are scripted per method and
// path; every request is recorded, an unscripted one is answered 404.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fake_server.h"

namespace httplib {
class Server;
}

namespace qb::test {

// A PEM file holding the certificate every HttpsServer of this process shows.
const std::string& test_ca_file();

class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::string origin() const;  // "https://127.0.0.1:PORT"
  std::string base() const;    // origin() + API_PATH

  void answer(const std::string& method, const std::string& path, FakeResponse response);
  // Answers 30x with this Location (absolute or relative).
  void redirect(const std::string& method, const std::string& path, int status,
                const std::string& location);

  std::vector<RecordedRequest> requests_to(const std::string& path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex lock_;
  std::map<std::pair<std::string, std::string>, FakeResponse> routes_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace qb::test
