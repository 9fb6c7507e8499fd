// A stand-in for the product's server on 127.0.0.1 with a random port.
// Routes are scripted per method and full path; every request is recorded,
// scripted or not (an unscripted one is answered 404). Handlers run on the
// server's own threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace qb::test {

inline constexpr const char* API_PATH = "/api/quillboard";

struct RecordedRequest {
  std::string method;
  std::string path;                                 // without the query
  std::string target;                               // as sent: path and query
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  bool has_header(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
  // The first value, or empty.
  std::string header(const std::string& lower_name) const;
};

struct FakeResponse {
  FakeResponse() = default;
  FakeResponse(int status_code, std::string body_text,
               std::string content_type = "application/json")
      : status(status_code), body(std::move(body_text)), contentType(std::move(content_type)) {}

  int status = 200;
  std::string body = "{}";
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  bool hang = false;  // never answer; released when the server is destroyed
};

using FakeHandler = std::function<FakeResponse(const RecordedRequest&)>;

class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  std::string origin() const;  // "http://127.0.0.1:PORT"
  std::string base() const;    // origin() + API_PATH, the form of the program's API base

  // `path` is the full request path without the query, e.g. API_PATH + "/v1/sync"s.
  // A later script for the same route replaces the earlier one.
  void answer(const std::string& method, const std::string& path, FakeResponse response);
  void answer(const std::string& method, const std::string& path, FakeHandler handler);
  // Answers 30x with this Location (absolute or relative).
  void redirect(const std::string& method, const std::string& path, int status,
                const std::string& location);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;

 private:
  FakeResponse respond(const RecordedRequest& request);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex lock_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, FakeHandler> routes_;
  std::vector<RecordedRequest> requests_;
};

// A raw TCP listener on 127.0.0.1 that answers every connection with the same
// bytes once the request's head has arrived, for answers an HTTP library would
// not produce (a broken transfer, hand-made encodings). With no bytes it never
// answers and keeps the connection open until destroyed.
struct TimedPiece {
  std::chrono::milliseconds after;  // from the arrival of the request's head
  std::string bytes;                // empty: look whether the client has hung up by then
};

class RawServer {
 public:
  explicit RawServer(std::string reply_bytes, bool close_after_reply = true);
  // Sends each piece at its time, then closes the connection.
  explicit RawServer(std::vector<TimedPiece> pieces);
  // What the look of an empty piece saw (it waits for that look).
  bool client_hung_up();
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string base() const;  // "http://127.0.0.1:PORT" + API_PATH
  int connections() const;

 private:
  void serve();

  // The reply's bytes go out in pieces, each at its time.
  void send_pieces(int fd);
  void listen_and_serve();

  std::string reply_;
  bool closeAfterReply_;
  std::vector<TimedPiece> pieces_;
  std::optional<bool> hungUp_;
  std::condition_variable looked_;
  int listenFd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<int> openFds_;
  int connections_ = 0;
};

}  // namespace qb::test
