// An in-memory product server on 127.0.0.1: accounts with clips under a growing
// cursor (uploads, metadata updates published again after the cursor, deletions
// and "__clear__"), tiles with updatedAt/deletedAt, the Google token exchange and
// the fire-and-forget calls. Every request is checked against the wire format the
// program must send (method, path, query, headers, compact body with its members
// in key order and of their types); a request that breaks it is answered 400 and
// listed in violations(). Faults (401, 500 with a message, 413, a stall, a dropped
// connection, any raw answer) are scripted per route.
//
// Routes are named "METHOD PATH" with the path under the API base, for example
// "POST /v1/clips" (upload) or "GET /v1/clips" (download); "*" names every route.
//
// With `control` on, the same port also serves the routes under "/control/" that
// the standalone program (tests/servers) is driven by; see control_help().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace qb::test {

// An id token of this form is accepted by the exchange for the e-mail after the prefix.
inline constexpr const char* TEST_ID_TOKEN_PREFIX = "test-id-token:";

enum class FaultKind {
  Unauthorized,  // 401 with a "message", which the client must not show
  Server,        // 500 with {"message": message}
  TooLarge,      // 413 with a body that is not JSON
  Stall,         // no answer until release_stalls() or the server ends
  Drop,          // headers and half the promised body, then the connection closes
  Raw,           // status and body as given (garbage, wrong types, huge answers)
};

struct Fault {
  FaultKind kind = FaultKind::Server;
  std::string message;  // Server: the message; Raw: the body
  int status = 200;     // Raw only
  int count = 1;        // requests it answers; -1 until clear_faults()
};

inline Fault unauthorized_fault() { return Fault{FaultKind::Unauthorized, "", 401, 1}; }
inline Fault server_fault(std::string message) {
  return Fault{FaultKind::Server, std::move(message), 500, 1};
}
inline Fault too_large_fault() { return Fault{FaultKind::TooLarge, "", 413, 1}; }
inline Fault stall_fault() { return Fault{FaultKind::Stall, "", 200, 1}; }
inline Fault drop_fault() { return Fault{FaultKind::Drop, "", 200, 1}; }
inline Fault raw_answer(int status, std::string body) {
  return Fault{FaultKind::Raw, std::move(body), status, 1};
}
inline Fault always(Fault fault) {
  fault.count = -1;
  return fault;
}

struct ProductServerOptions {
  int port = 0;          // 0: a free port chosen by the system
  bool control = false;  // serve "/control/..." as well
  bool log = false;      // one line per request and per violation on stderr
};

class ProductServer {
 public:
  // Throws std::runtime_error when the port cannot be bound (it is never shared:
  // the listener is made without SO_REUSEPORT).
  explicit ProductServer(ProductServerOptions options = {});
  ~ProductServer();
  ProductServer(const ProductServer&) = delete;
  ProductServer& operator=(const ProductServer&) = delete;

  int port() const { return port_; }
  std::string origin() const;  // "http://127.0.0.1:PORT"
  std::string base() const;    // origin() + API_PATH

  // ---- accounts (e-mail addresses are matched without regard to case)
  // An access token the server accepts, as if `device_id` had signed in with it.
  void add_token(const std::string& token, const std::string& email, const std::string& device_id,
                 const std::string& device_name = "Other PC");
  void revoke_token(const std::string& token);
  // The exchange accepts this id token for the e-mail (as sent back, letter case kept).
  void accept_id_token(const std::string& id_token, const std::string& email);
  // A clip from another device or the extension, published after the cursor.
  // Members missing from `clip` get defaults; returns the new cursor.
  std::int64_t add_clip(const std::string& email, nlohmann::json clip);
  std::int64_t delete_clip(const std::string& email, const std::string& client_id);
  std::int64_t clear_clips(const std::string& email);
  // A tile as the extension keeps it (id, title, category, text, pinned, sortOrder,
  // createdAt, updatedAt, deletedAt); replaces a tile with the same id.
  void put_tile(const std::string& email, nlohmann::json tile);

  // ---- what the account holds now
  nlohmann::json live_clips(const std::string& email) const;  // in cursor order
  nlohmann::json log(const std::string& email) const;         // entries with "seq", in cursor order
  nlohmann::json tiles(const std::string& email) const;
  std::int64_t cursor(const std::string& email) const;

  // ---- faults and hooks
  void fail(const std::string& route, Fault fault);
  void clear_faults();
  void release_stalls();
  // Runs on the server's thread with each checked request to the route, before it
  // is answered: a test changes the program's store "while the request is in flight".
  void on_request(const std::string& route, std::function<void(const RecordedRequest&)> hook);
  // Holds the nth request to the route from now on (after its checks and hook,
  // before its fault or answer) until let_go(), so that a test can act from its
  // own thread at that step of a pass, as the user would. One hold at a time.
  void hold(const std::string& route, int nth = 1);
  // Waits until the held request has come; false when it has not within 10 s.
  bool wait_held();
  void let_go();

  // ---- what was asked
  std::vector<RecordedRequest> requests() const;  // API requests only, control ones left out
  std::vector<RecordedRequest> requests_to(const std::string& route) const;
  std::vector<std::string> violations() const;
  void forget_requests();

  static std::string control_help();

 private:
  struct Account;
  struct TokenInfo {
    std::string account;  // lower-cased e-mail
    std::string deviceId;
    std::string deviceName;
  };

  void handle(const httplib::Request& request, httplib::Response& response);
  void handle_control(const httplib::Request& request, httplib::Response& response);
  // The answer of a checked request: status and JSON body.
  std::pair<int, nlohmann::json> serve(const std::string& route, const RecordedRequest& request,
                                       const nlohmann::json& body);
  std::optional<Fault> take_fault(const std::string& route);
  Account& account(const std::string& email);  // caller holds lock_
  std::int64_t publish(Account& account, nlohmann::json entry);
  void merge_tiles(Account& account, const nlohmann::json& sent);

  ProductServerOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex lock_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::uint64_t stallGeneration_ = 0;
  std::string holdRoute_;  // empty: no hold set
  int holdNth_ = 0;
  int holdSeen_ = 0;
  bool holding_ = false;  // the held request has come and waits
  bool letGo_ = false;
  std::condition_variable holdChanged_;
  std::map<std::string, std::unique_ptr<Account>> accounts_;
  std::map<std::string, TokenInfo> tokens_;
  std::map<std::string, std::string> idTokens_;
  std::vector<std::pair<std::string, Fault>> faults_;
  std::map<std::string, std::function<void(const RecordedRequest&)>> hooks_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> violations_;
  std::uint64_t issued_ = 0;
};

}  // namespace qb::test
