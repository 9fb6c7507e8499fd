// The fake product server: every route of the API on loopback, the state it
// keeps, the answers a test scripts and the record of what it was sent. Long
// because it is the whole server side of the sync, sign-in and delete tests.
#include "support/product_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <random>
#include <set>
#include <stdexcept>

#include "config/build_config.h"
#include "support/http_serving.h"

namespace qb::test {

using nlohmann::json;

// One user's data on the server. Entries are appended with a rising seq, so the log stays sorted
// by it; replacing or clearing clips leaves gaps, and a number is never given out twice. A
// deletion is an entry of its own, which is how a client that asks for news learns of it.
struct ProductServer::Account {
  std::string email;        // as first seen
  std::vector<json> log;    // entries with "seq"; at most one live entry per clientId
  std::int64_t seq = 0;     // the cursor: seq of the newest entry
  std::vector<json> tiles;  // as the extension keeps them, deletedAt included
};

namespace {

std::string lower(std::string text) {
  // The cast to unsigned char matters: tolower on a negative char, as bytes above 127 can be, is
  // undefined.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::int64_t epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

RecordedRequest record(const httplib::Request& request) {
  RecordedRequest recorded{request.method, request.path, request.target, {}, request.body};
  // cpp-httplib adds these four to the headers itself. They are left out because the client never
  // sent them, and check_request would report them as unexpected.
  static const std::set<std::string> added = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR",
                                              "LOCAL_PORT"};
  for (const auto& [name, value] : request.headers) {
    // Names are stored in lower case, so later look-ups need just one spelling.
    if (!added.count(name)) recorded.headers.emplace(lower(name), value);
  }
  return recorded;
}

enum class Type { String, Integer, Boolean, Array };

struct Member {
  const char* key;
  Type type;
};

// An integer must be written as one: 5 passes, while 5.0 is a floating point number in this JSON
// library and fails.
bool has_type(const json& value, Type type) {
  switch (type) {
    case Type::String:
      return value.is_string();
    case Type::Integer:
      return value.is_number_integer();
    case Type::Boolean:
      return value.is_boolean();
    case Type::Array:
      return value.is_array();
  }
  return false;
}

// Exactly these members, each of its type; the first problem, or empty.
std::string check_members(const json& value, std::initializer_list<Member> members,
                          const std::string& where) {
  if (!value.is_object()) return where + " is not an object";
  for (const Member& m : members) {
    auto it = value.find(m.key);
    if (it == value.end()) return where + " lacks \"" + m.key + "\"";
    if (!has_type(*it, m.type)) return where + " has \"" + m.key + "\" of the wrong type";
  }
  // All wanted members were found by now, so a different size can only mean extra ones. For
  // example, a body with clientId and one unknown member has size 2 against 1 expected.
  if (value.size() != members.size()) return where + " has members beyond the API's";
  return "";
}

// Written as method, space and the path after API_PATH, without a query. The same spelling selects
// faults, hooks and holds, and serve() compares against it.
const std::set<std::string> known_routes = {"POST /v1/auth/google", "POST /v1/auth/logout",
                                            "POST /v1/clips",       "POST /v1/clips/update",
                                            "GET /v1/clips",        "POST /v1/clips/delete",
                                            "POST /v1/clips/clear", "POST /v1/sync"};

// Checks the shape of an already parsed body. serve() reads members without checking them again,
// so a member it uses has to be listed here with its type.
std::string check_body(const std::string& route, const json& body) {
  if (route == "POST /v1/auth/google") {
    return check_members(
        body, {{"deviceId", Type::String}, {"deviceName", Type::String}, {"idToken", Type::String}},
        "body");
  }
  if (route == "POST /v1/clips") {
    return check_members(body,
                         {{"clientId", Type::String},
                          {"createdAt", Type::Integer},
                          {"deviceName", Type::String},
                          {"text", Type::String}},
                         "body");
  }
  if (route == "POST /v1/clips/update") {
    std::string problem = check_members(body, {{"clips", Type::Array}}, "body");
    if (!problem.empty()) return problem;
    // Safe to index, because the check above has proved that clips exists and is an array.
    if (body["clips"].empty() || body["clips"].size() > 50) return "update with 0 or over 50 clips";
    for (const json& clip : body["clips"]) {
      problem = check_members(clip,
                              {{"clientId", Type::String},
                               {"createdAt", Type::Integer},
                               {"deviceName", Type::String},
                               {"pinOrder", Type::Integer},
                               {"pinned", Type::Boolean},
                               {"text", Type::String},
                               {"title", Type::String}},
                              "clip");
      if (!problem.empty()) return problem;
    }
    return "";
  }
  if (route == "POST /v1/sync") {
    std::string problem =
        check_members(body, {{"deviceId", Type::String}, {"tiles", Type::Array}}, "body");
    if (!problem.empty()) return problem;
    for (const json& tile : body["tiles"]) {
      problem = check_members(tile,
                              {{"category", Type::String},
                               {"createdAt", Type::Integer},
                               {"id", Type::String},
                               {"pinned", Type::Boolean},
                               {"sortOrder", Type::Integer},
                               {"text", Type::String},
                               {"title", Type::String},
                               {"updatedAt", Type::Integer}},
                              "tile");
      if (!problem.empty()) return problem;
    }
    return "";
  }
  if (route == "POST /v1/clips/delete") {
    return check_members(body, {{"clientId", Type::String}}, "body");
  }
  return "";  // clear and logout: the exact text "{}" is checked by the caller
}

// "after=N&limit=200" with N in plain decimal, as the client writes it.
std::optional<std::int64_t> download_after(const std::string& query) {
  // For "after=15&limit=200" the sizes are 18 in all, 6 for the head and 10 for the tail, which
  // leaves the two digits. The head contains no "&", so the two parts cannot overlap and the
  // length cannot drop below zero.
  const std::string head = "after=", tail = "&limit=200";
  if (!query.starts_with(head) || !query.ends_with(tail)) return std::nullopt;
  const std::string number = query.substr(head.size(), query.size() - head.size() - tail.size());
  try {
    std::size_t used = 0;
    const long long value = std::stoll(number, &used);
    // Turning the value back into text refuses other spellings of the same number, such as "007"
    // or "+5", and the size test refuses trailing characters.
    if (used != number.size() || std::to_string(value) != number) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    // stoll throws when there are no digits or the number is too large; both count as a malformed
    // query.
    return std::nullopt;
  }
}

// Every problem of the request's head and body, the first one only.
std::string check_request(const std::string& route, const RecordedRequest& request, json& body) {
  // "connection" is the transport's (WinHTTP always says Keep-Alive), not the request's.
  static const std::set<std::string> allowed = {
      "host",          "user-agent",   "accept",         "accept-encoding",
      "authorization", "content-type", "content-length", "connection"};
  for (const auto& [name, value] : request.headers) {
    if (!allowed.count(name)) return "unexpected header " + name;
    // The header map keeps repeated names as separate entries, so a count above 1 means the client
    // sent the header twice.
    if (request.headers.count(name) > 1) return "header " + name + " sent twice";
  }
  if (request.header("user-agent") != config::USER_AGENT) return "wrong user agent";
  if (request.header("accept") != "*/*") return "Accept is not */*";
  // Other encodings may stand beside gzip; only its presence is required.
  if (request.header("accept-encoding").find("gzip") == std::string::npos)
    return "gzip is not announced";
  // The exchange is the request that obtains an access token, so it must come without one, while
  // the other routes need one.
  const bool exchange = route == "POST /v1/auth/google";
  if (exchange && request.has_header("authorization")) return "the exchange carries Authorization";
  if (!exchange) {
    const std::string auth = request.header("authorization");
    // "Bearer " is 7 characters long, so a size of 7 means an empty token. serve() cuts at the
    // same place and relies on this test.
    if (!auth.starts_with("Bearer ") || auth.size() == 7) return "no bearer token";
  }
  if (request.method == "GET") {
    if (request.has_header("content-type") || !request.body.empty()) return "a GET with a body";
    const auto q = request.target.find('?');
    if (q == std::string::npos || !download_after(request.target.substr(q + 1)))
      return "download query is not after=N&limit=200";
    // body stays null for a download; serve() takes its argument from the target instead.
    return "";
  }
  if (request.target != request.path) return "a POST with a query";
  if (request.header("content-type") != "application/json") return "Content-Type is not JSON";
  // These two are compared as raw text and never parsed, so even "{ }" is refused.
  if (route == "POST /v1/clips/clear" || route == "POST /v1/auth/logout") {
    return request.body == "{}" ? "" : "body is not {}";
  }
  // With exceptions off, a syntax error gives a discarded value, which is tested next.
  body = json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return "body is not JSON";
  // The JSON library keeps object members sorted by key, so dumping the parsed body gives its one
  // compact form. A body such as {"b":1,"a":2} comes back as {"a":2,"b":1} and is refused, as is
  // one with extra spaces.
  if (body.dump(-1, ' ', false, json::error_handler_t::replace) != request.body)
    return "body is not compact JSON with its members in key order";
  return check_body(route, body);
}

// Builds a clip from scratch out of known members, so a seq or deleted in the input is not carried
// over. A member that is absent or of the wrong type gets its default, which lets a test give only
// the members it cares about.
json clip_entry(const json& from) {
  auto text = [&](const char* key, std::string fallback = "") {
    auto it = from.find(key);
    return it != from.end() && it->is_string() ? it->get<std::string>() : fallback;
  };
  auto integer = [&](const char* key, std::int64_t fallback) {
    auto it = from.find(key);
    return it != from.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
  };
  auto it = from.find("pinned");
  return json{{"clientId", text("clientId")},
              {"createdAt", integer("createdAt", epoch_ms())},
              {"deviceId", text("deviceId", "other-device")},
              {"deviceName", text("deviceName", "Other PC")},
              {"pinOrder", integer("pinOrder", 0)},
              {"pinned", it != from.end() && it->is_boolean() && it->get<bool>()},
              {"text", text("text")},
              {"title", text("title")}};
}

// Entries without a deleted member are live; deletions and clears carry deleted as true.
bool is_live(const json& entry) { return !entry.value("deleted", false); }

// Earlier deletion entries of the same clip stay in the log.
void erase_live(std::vector<json>& log, const std::string& client_id) {
  std::erase_if(log, [&](const json& e) { return is_live(e) && e["clientId"] == client_id; });
}

// The pointer leads into the log and is valid only until an entry is added or erased there. Null
// when no live clip has this id.
const json* find_live(const std::vector<json>& log, const std::string& client_id) {
  for (const json& e : log) {
    if (is_live(e) && e["clientId"] == client_id) return &e;
  }
  return nullptr;
}

std::string random_word(std::size_t n) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, since requests can be handled on several threads and the generator
  // has no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  // Both bounds are inclusive. The array has 36 characters and a closing zero, 37 in all, so the
  // last usable index is 35.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::string word;
  for (std::size_t i = 0; i < n; ++i) word += alphabet[pick(generator)];
  return word;
}

// Without SO_REUSEPORT: a port another listener holds is refused, never shared.
void plain_socket_options(socket_t sock) {
  // SO_REUSEADDR lets a server on a fixed port start again while old connections are still in
  // TIME_WAIT.
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void answer_json(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

}  // namespace

ProductServer::ProductServer(ProductServerOptions options)
    : options_(options), server_(std::make_unique<httplib::Server>()) {
  // Has to come before binding, because the options are applied when the listening socket is
  // created.
  server_->set_socket_options(plain_socket_options);
  // The handler keeps a pointer to this object, so the object must outlive the server thread; the
  // destructor joins it for that reason.
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  test::route_every_method(*server_, handler);
  // In seconds. An idle connection is dropped soon, so it does not hold up the shutdown for long.
  server_->set_keep_alive_timeout(1);
  // Port 0 asks for any free port, and the one chosen is then used by origin().
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", options_.port)) {
    port_ = options_.port;
  }
  // Thrown before the thread starts: the destructor does not run for an object whose constructor
  // threw, so nobody would join the thread.
  if (port_ <= 0) {
    throw std::runtime_error("product server: cannot bind 127.0.0.1:" +
                             std::to_string(options_.port) + " (is the port taken?)");
  }
  // Started last, when the port and the routes are in place.
  thread_ = test::serve_in_background(*server_);
}

// Handlers parked in a stall or a hold are woken first, since the join would otherwise wait for
// them forever. The flag is set under the lock so that a handler between testing its condition and
// falling asleep cannot miss it.
ProductServer::~ProductServer() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  released_.notify_all();
  holdChanged_.notify_all();
  server_->stop();
  thread_.join();
}

std::string ProductServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string ProductServer::base() const { return origin() + API_PATH; }

ProductServer::Account& ProductServer::account(const std::string& email) {
  auto& slot = accounts_[lower(email)];
  if (!slot) {
    slot = std::make_unique<Account>();
    slot->email = email;
  }
  return *slot;
}

// Appends the entry under the next number; with the cursor at 7 it gets 8, and 8 is returned. The
// caller must hold lock_ and must first erase a live entry with the same clientId, or the log
// would hold two.
std::int64_t ProductServer::publish(Account& account, json entry) {
  entry["seq"] = ++account.seq;
  account.log.push_back(std::move(entry));
  return account.seq;
}

void ProductServer::add_token(const std::string& token, const std::string& email,
                              const std::string& device_id, const std::string& device_name) {
  std::lock_guard guard(lock_);
  // Creates the account now, so it exists with this spelling of the address even before the token
  // is used.
  account(email);
  tokens_[token] = TokenInfo{lower(email), device_id, device_name};
}

// The account and its clips remain; the next request with this token is answered 401.
void ProductServer::revoke_token(const std::string& token) {
  std::lock_guard guard(lock_);
  tokens_.erase(token);
}

void ProductServer::accept_id_token(const std::string& id_token, const std::string& email) {
  std::lock_guard guard(lock_);
  // The address is kept as given, since the sign-in answer repeats it.
  idTokens_[id_token] = email;
}

// Acts like another device that saved a clip. An existing clip with the same id is replaced under
// a new seq, so clients that already passed the old one receive it again.
std::int64_t ProductServer::add_clip(const std::string& email, json clip) {
  std::lock_guard guard(lock_);
  Account& a = account(email);
  json entry = clip_entry(clip);
  if (entry["clientId"] == "") entry["clientId"] = "srv-" + random_word(10);
  erase_live(a.log, entry["clientId"]);
  return publish(a, std::move(entry));
}

// Publishes a deletion even when the account has no such clip, unlike the API's delete route, so a
// test can send a client news of a clip it never had.
std::int64_t ProductServer::delete_clip(const std::string& email, const std::string& client_id) {
  std::lock_guard guard(lock_);
  Account& a = account(email);
  erase_live(a.log, client_id);
  return publish(a, json{{"clientId", client_id}, {"deleted", true}});
}

std::int64_t ProductServer::clear_clips(const std::string& email) {
  std::lock_guard guard(lock_);
  Account& a = account(email);
  // Pinned clips survive a clear, and so do earlier deletion entries. Live entries come from
  // clip_entry, which sets pinned as a boolean, so the read cannot fail.
  std::erase_if(a.log, [](const json& e) { return is_live(e) && !e["pinned"].get<bool>(); });
  return publish(a, json{{"clientId", "__clear__"}, {"deleted", true}});
}

void ProductServer::put_tile(const std::string& email, json tile) {
  std::lock_guard guard(lock_);
  Account& a = account(email);
  // Fills in what the test left out. The sync answer returns stored tiles as they are, so they
  // should carry the full set of members.
  for (auto [key, fallback] : {std::pair<const char*, json>{"title", ""},
                               {"category", ""},
                               {"text", ""},
                               {"pinned", false},
                               {"sortOrder", 0},
                               {"createdAt", 0},
                               {"updatedAt", 0}}) {
    if (!tile.contains(key)) tile[key] = fallback;
  }
  const std::string id = tile.value("id", "");
  // A tile with the same id is replaced and moves to the end of the list.
  std::erase_if(a.tiles, [&](const json& t) { return t.value("id", "") == id; });
  a.tiles.push_back(std::move(tile));
}

json ProductServer::live_clips(const std::string& email) const {
  std::lock_guard guard(lock_);
  json out = json::array();
  // Uses find rather than account(), so asking about an unknown address does not create an
  // account.
  auto it = accounts_.find(lower(email));
  if (it == accounts_.end()) return out;
  for (const json& e : it->second->log) {
    if (!is_live(e)) continue;
    json clip = e;
    // seq is the server's own bookkeeping and is not part of a clip; log() is the call that shows
    // it.
    clip.erase("seq");
    out.push_back(std::move(clip));
  }
  return out;
}

json ProductServer::log(const std::string& email) const {
  std::lock_guard guard(lock_);
  auto it = accounts_.find(lower(email));
  return it == accounts_.end() ? json::array() : json(it->second->log);
}

json ProductServer::tiles(const std::string& email) const {
  std::lock_guard guard(lock_);
  auto it = accounts_.find(lower(email));
  return it == accounts_.end() ? json::array() : json(it->second->tiles);
}

std::int64_t ProductServer::cursor(const std::string& email) const {
  std::lock_guard guard(lock_);
  auto it = accounts_.find(lower(email));
  return it == accounts_.end() ? 0 : it->second->seq;
}

// Faults wait in the order they were added, and a request takes the first that fits its route or
// is set for "*".
void ProductServer::fail(const std::string& route, Fault fault) {
  std::lock_guard guard(lock_);
  faults_.emplace_back(route, std::move(fault));
}

void ProductServer::clear_faults() {
  std::lock_guard guard(lock_);
  faults_.clear();
}

void ProductServer::release_stalls() {
  {
    std::lock_guard guard(lock_);
    // A counter instead of a flag, so that a release frees the requests stalled now while later
    // ones can stall again without a reset.
    ++stallGeneration_;
  }
  released_.notify_all();
}

// Sets the function called for each well-formed request to the route before it is answered; an
// empty one removes it.
void ProductServer::on_request(const std::string& route,
                               std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard guard(lock_);
  if (hook)
    hooks_[route] = std::move(hook);
  else
    hooks_.erase(route);
}

// Arranges for the nth matching request from now on to be stopped before it is answered. There is
// one hold at a time: a new call replaces the old one and starts counting from zero. Then use
// wait_held() to see it arrive and let_go() to free it.
void ProductServer::hold(const std::string& route, int nth) {
  std::lock_guard guard(lock_);
  holdRoute_ = route;
  holdNth_ = nth;
  holdSeen_ = 0;
  holding_ = false;
  letGo_ = false;
}

bool ProductServer::wait_held() {
  std::unique_lock guard(lock_);
  // False when no request was held within 10 seconds, so a test fails instead of hanging.
  return holdChanged_.wait_for(guard, std::chrono::seconds(10), [&] { return holding_; });
}

void ProductServer::let_go() {
  {
    std::lock_guard guard(lock_);
    letGo_ = true;
  }
  holdChanged_.notify_all();
}

// Returns a copy, because handler threads may append while the caller reads.
std::vector<RecordedRequest> ProductServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

std::vector<RecordedRequest> ProductServer::requests_to(const std::string& route) const {
  std::vector<RecordedRequest> matching;
  const std::string prefix = API_PATH;
  for (RecordedRequest& r : requests()) {
    // min keeps substr from throwing on a path shorter than the prefix, which then counts as
    // empty.
    if (r.method + " " + r.path.substr(std::min(r.path.size(), prefix.size())) == route)
      matching.push_back(std::move(r));
  }
  return matching;
}

std::vector<std::string> ProductServer::violations() const {
  std::lock_guard guard(lock_);
  return violations_;
}

void ProductServer::forget_requests() {
  std::lock_guard guard(lock_);
  requests_.clear();
}

// Takes the next fault for the route and uses up one of its turns. With count 2 it answers two
// requests and is then erased; with count 0 it stays until clear_faults().
std::optional<Fault> ProductServer::take_fault(const std::string& route) {
  std::lock_guard guard(lock_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->first != route && it->first != "*") continue;
    // Copied first, because the erase below would destroy it.
    Fault fault = it->second;
    if (it->second.count > 0 && --it->second.count == 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

// Takes a request through fixed stages: record, check, hook, hold, fault, answer. The lock is
// taken anew for each short step and not kept throughout, so a hook can call this object's methods
// and a waiting request does not block the others.
void ProductServer::handle(const httplib::Request& request, httplib::Response& response) {
  // Control requests leave here, so they are neither recorded nor checked against the API.
  if (options_.control && request.path.starts_with("/control/")) {
    handle_control(request, response);
    return;
  }
  const RecordedRequest recorded = record(request);
  const std::string prefix = API_PATH;
  const std::string route =
      request.method + " " +
      (request.path.starts_with(prefix) ? request.path.substr(prefix.size()) : request.path);
  {
    std::lock_guard guard(lock_);
    // Recorded before the check, so a refused request shows up in requests() as well.
    requests_.push_back(recorded);
  }
  if (options_.log)
    std::cerr << "product server: " << request.method << " " << request.target << " ("
              << request.body.size() << " bytes)\n";

  json body;
  // The prefix is tested again because a path without it is kept whole and could then look like a
  // known route.
  std::string problem = request.path.starts_with(prefix) && known_routes.count(route)
                            ? check_request(route, recorded, body)
                            : "no such route: " + route;
  if (!problem.empty()) {
    if (options_.log) std::cerr << "product server: VIOLATION " << route << ": " << problem << "\n";
    {
      std::lock_guard guard(lock_);
      violations_.push_back(route + ": " + problem);
    }
    // A malformed request ends here and does not use up a fault or count towards a hold.
    answer_json(response, 400, json{{"message", "fake server: " + problem}});
    return;
  }

  std::function<void(const RecordedRequest&)> hook;
  {
    std::lock_guard guard(lock_);
    auto it = hooks_.find(route);
    // Copied out so that it runs without the lock; a hook that calls add_clip(), for example,
    // would otherwise deadlock on it.
    if (it != hooks_.end()) hook = it->second;
  }
  if (hook) hook(recorded);
  {
    std::unique_lock guard(lock_);
    // The count goes up only for the held route, since the tests before it stop the evaluation for
    // others.
    if (!holdRoute_.empty() && holdRoute_ == route && ++holdSeen_ == holdNth_) {
      holding_ = true;
      holdChanged_.notify_all();
      // Waiting gives up the lock, so other requests and let_go() can proceed meanwhile.
      holdChanged_.wait(guard, [&] { return stopping_ || letGo_; });
      // With the route cleared the hold is spent, and later requests pass.
      holdRoute_.clear();
      holding_ = false;
    }
  }

  // Faults come after the hook and the hold but before the token is looked up, so they apply to
  // requests with unknown tokens too. Except for a released stall, the request does not reach
  // serve() and changes no account.
  if (std::optional<Fault> fault = take_fault(route)) {
    switch (fault->kind) {
      case FaultKind::Unauthorized:
        answer_json(response, 401, json{{"message", "This must not be shown."}});
        return;
      case FaultKind::Server:
        answer_json(response, 500, json{{"message", fault->message}});
        return;
      case FaultKind::TooLarge:
        response.status = 413;
        response.set_content("<html><body>Payload Too Large</body></html>", "text/html");
        return;
      case FaultKind::Raw:
        response.status = fault->status;
        response.set_content(fault->message, "application/json");
        return;
      case FaultKind::Drop: {
        // The promised length is never reached: the client sees a broken transfer.
        auto whole = std::make_shared<std::string>(R"({"clips":[],"cursor":1,"padding":")" +
                                                   std::string(4096, 'x') + R"("})");
        response.status = 200;
        // The provider is called after this handler has returned, so it shares ownership of the
        // text. It writes half and returns false, which makes the library break off the
        // connection.
        response.set_content_provider(whole->size(), "application/json",
                                      [whole](size_t, size_t, httplib::DataSink& sink) {
                                        sink.write(whole->data(), whole->size() / 2);
                                        return false;
                                      });
        return;
      }
      case FaultKind::Stall: {
        std::unique_lock guard(lock_);
        // A request that stalls at generation 3 goes on when it becomes 4. One that stalls after
        // that release notes 4 and waits for the next.
        const std::uint64_t generation = stallGeneration_;
        released_.wait(guard, [&] { return stopping_ || stallGeneration_ != generation; });
        if (stopping_) {
          answer_json(response, 503, json{{"message", "stopping"}});
          return;
        }
        break;  // released: answered as usual
      }
    }
  }

  auto [status, answer] = serve(route, recorded, body);
  answer_json(response, status, answer);
}

// Answers a request that passed check_request, so the members read here exist and have the right
// type. The lock is held from start to end, so each request sees and changes the accounts as one
// step; only helpers that do not lock may be called.
std::pair<int, json> ProductServer::serve(const std::string& route, const RecordedRequest& request,
                                          const json& body) {
  std::lock_guard guard(lock_);
  if (route == "POST /v1/auth/google") {
    const std::string id_token = body["idToken"];
    std::string email;
    // An id token registered by the test comes first; otherwise the address is read from the text
    // after the test prefix. If that is empty too, the sign-in is refused.
    if (auto it = idTokens_.find(id_token); it != idTokens_.end()) {
      email = it->second;
    } else if (id_token.starts_with(TEST_ID_TOKEN_PREFIX)) {
      email = id_token.substr(std::string(TEST_ID_TOKEN_PREFIX).size());
    }
    if (email.empty()) return {401, json{{"message", "id token not accepted"}}};
    account(email);
    // The running number keeps tokens distinct even if the random part should repeat.
    const std::string token = "qb-access-" + std::to_string(++issued_) + "-" + random_word(12);
    tokens_[token] = TokenInfo{lower(email), body["deviceId"], body["deviceName"]};
    return {200, json{{"accessToken", token}, {"account", {{"email", email}}}, {"ok", true}}};
  }

  // Skips "Bearer ", which check_request has made sure is there.
  const std::string token = request.header("authorization").substr(7);
  auto known = tokens_.find(token);
  if (known == tokens_.end()) return {401, json{{"message", "token not known"}}};
  // A copy, so it does not depend on the table entry.
  const TokenInfo device = known->second;
  Account& a = account(device.account);

  if (route == "POST /v1/auth/logout") {
    tokens_.erase(known);
    return {200, json{{"ok", true}}};
  }
  if (route == "POST /v1/clips") {
    const std::string id = body["clientId"];
    // A client may send the same clip again after a lost answer. It is then told so, and nothing
    // is published. Once the clip has been deleted, its id is accepted as new.
    if (find_live(a.log, id)) return {200, json{{"duplicate", true}, {"ok", true}}};
    json entry = clip_entry(body);
    // The device is taken from the token, since the body does not name one.
    entry["deviceId"] = device.deviceId;
    return {200, json{{"cursor", publish(a, std::move(entry))}, {"ok", true}}};
  }
  if (route == "POST /v1/clips/update") {
    int updated = 0;
    for (const json& sent : body["clips"]) {
      const json* live = find_live(a.log, sent["clientId"]);
      // Clips deleted in the meantime are skipped and not brought back; the count in the answer
      // tells how many were changed.
      if (!live) continue;
      // Copied before erase_live, which leaves the pointer dangling. Only the pin data and title
      // are taken from the request; text, createdAt and device stay as stored.
      json entry = *live;
      entry.erase("seq");
      entry["pinned"] = sent["pinned"];
      entry["title"] = sent["title"];
      entry["pinOrder"] = sent["pinOrder"];
      erase_live(a.log, sent["clientId"]);
      publish(a, std::move(entry));  // after the cursor, so other PCs take the new pin data
      ++updated;
    }
    return {200, json{{"ok", true}, {"updated", updated}}};
  }
  if (route == "GET /v1/clips") {
    // The value is there, because check_request refused any query that does not parse.
    const std::int64_t after = *download_after(request.target.substr(request.target.find('?') + 1));
    json clips = json::array();
    // The cursor is the seq of the last entry handed out, not the newest one. With after=10 and
    // entries 11 to 260, the answer holds 200 clips and cursor 210; the next download gets the
    // other 50 and cursor 260. When nothing is newer, the cursor comes back unchanged.
    std::int64_t cursor = after;
    for (const json& e : a.log) {
      if (e["seq"].get<std::int64_t>() <= after) continue;
      if (clips.size() == static_cast<std::size_t>(200)) break;
      json entry = e;
      entry.erase("seq");
      clips.push_back(std::move(entry));
      cursor = e["seq"];
    }
    return {200, json{{"clips", std::move(clips)}, {"cursor", cursor}}};
  }
  if (route == "POST /v1/clips/delete") {
    const std::string id = body["clientId"];
    // Deleting a clip twice succeeds both times but publishes a single entry.
    if (find_live(a.log, id)) {
      erase_live(a.log, id);
      publish(a, json{{"clientId", id}, {"deleted", true}});
    }
    return {200, json{{"ok", true}}};
  }
  if (route == "POST /v1/clips/clear") {
    std::erase_if(a.log, [](const json& e) { return is_live(e) && !e["pinned"].get<bool>(); });
    // Published even if no clip was removed, so other devices learn of each clear.
    publish(a, json{{"clientId", "__clear__"}, {"deleted", true}});
    return {200, json{{"ok", true}}};
  }
  // POST /v1/sync
  merge_tiles(a, body["tiles"]);
  // The answer is the full list after the merge, not just the tiles that were sent.
  return {200, json{{"tiles", a.tiles}}};
}

// Newer pin state and order win; title, category and text belong to the extension.
void ProductServer::merge_tiles(Account& account, const json& sent) {
  // Sent tiles that the account does not have are ignored, so this route never adds one.
  for (const json& tile : sent) {
    for (json& kept : account.tiles) {
      const bool deleted = kept.contains("deletedAt") && !kept["deletedAt"].is_null();
      // A tile with a deletion time keeps its state, so a late sync cannot change it.
      if (deleted || kept.value("id", "") != tile["id"]) continue;
      const json& at = kept["updatedAt"];
      // On equal times the stored tile wins: with 500 stored, a sent 500 is ignored and 501 is
      // taken. A stored time that is not an integer counts as older.
      if (at.is_number_integer() && at.get<std::int64_t>() >= tile["updatedAt"].get<std::int64_t>())
        continue;
      kept["pinned"] = tile["pinned"];
      kept["sortOrder"] = tile["sortOrder"];
      kept["updatedAt"] = tile["updatedAt"];
    }
  }
}

std::string ProductServer::control_help() {
  return R"(Control routes (JSON bodies; answers are JSON):
  POST /control/token     {"token","email","deviceId","deviceName"?}  accept an access token
  POST /control/revoke    {"token"}                                    stop accepting it
  POST /control/id-token  {"idToken","email"}                          accept an id token
  POST /control/clip      {"email","clip":{...}}                       a clip from elsewhere
  POST /control/delete    {"email","clientId"}                         a deletion from elsewhere
  POST /control/clear     {"email"}                                    a clear from elsewhere
  POST /control/tile      {"email","tile":{...}}                       put a tile
  POST /control/fault     {"route","kind","message"?,"status"?,"count"?}
        kind: unauthorized | server | too-large | stall | drop | raw; route "*" for all
  POST /control/clear-faults, POST /control/release (stalled requests), POST /control/forget
  GET  /control/account?email=E   {"clips","log","tiles","cursor"}
  GET  /control/requests          [{"route","target","authorization","body"}]
  GET  /control/violations        ["..."]
Id tokens of the form test-id-token:EMAIL are always accepted.)";
}

// Lets a separate process script the server over HTTP with the same methods a test calls directly.
// Those methods take the lock themselves, so it must not be held here.
void ProductServer::handle_control(const httplib::Request& request, httplib::Response& response) {
  const std::string& path = request.path;
  // An empty body counts as an empty object, so GETs and POSTs without arguments pass the check
  // below.
  const json body =
      request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
  // A missing member and one that is not a string both read as empty.
  auto text = [&](const char* key) {
    auto it = body.is_object() ? body.find(key) : body.end();
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto ok = [&](json extra = json::object()) {
    extra["ok"] = true;
    answer_json(response, 200, extra);
  };
  if (body.is_discarded() || !body.is_object()) {
    answer_json(response, 400, json{{"message", "control body is not a JSON object"}});
    return;
  }
  if (path == "/control/token") {
    add_token(text("token"), text("email"), text("deviceId"),
              text("deviceName").empty() ? "Other PC" : text("deviceName"));
    ok();
  } else if (path == "/control/revoke") {
    revoke_token(text("token"));
    ok();
  } else if (path == "/control/id-token") {
    accept_id_token(text("idToken"), text("email"));
    ok();
  } else if (path == "/control/clip") {
    // Without a clip member the defaults of clip_entry apply, and the clip gets a random id.
    ok(json{{"cursor", add_clip(text("email"), body.value("clip", json::object()))}});
  } else if (path == "/control/delete") {
    ok(json{{"cursor", delete_clip(text("email"), text("clientId"))}});
  } else if (path == "/control/clear") {
    ok(json{{"cursor", clear_clips(text("email"))}});
  } else if (path == "/control/tile") {
    put_tile(text("email"), body.value("tile", json::object()));
    ok();
  } else if (path == "/control/fault") {
    static const std::map<std::string, FaultKind> kinds = {
        {"unauthorized", FaultKind::Unauthorized},
        {"server", FaultKind::Server},
        {"too-large", FaultKind::TooLarge},
        {"stall", FaultKind::Stall},
        {"drop", FaultKind::Drop},
        {"raw", FaultKind::Raw}};
    auto kind = kinds.find(text("kind"));
    // An unknown kind or an empty route is refused, since such a fault would never match a
    // request.
    if (kind == kinds.end() || text("route").empty()) {
      answer_json(response, 400, json{{"message", "fault needs a route and a known kind"}});
      return;
    }
    // Without status and count, the fault applies once; the status is used only by the raw kind.
    fail(text("route"),
         Fault{kind->second, text("message"), body.value("status", 200), body.value("count", 1)});
    ok();
  } else if (path == "/control/clear-faults") {
    clear_faults();
    ok();
  } else if (path == "/control/release") {
    release_stalls();
    ok();
  } else if (path == "/control/forget") {
    forget_requests();
    ok();
  } else if (path == "/control/account") {
    // This is a GET, so the address comes from the query and not from the body.
    const std::string email = request.get_param_value("email");
    answer_json(response, 200,
                json{{"clips", live_clips(email)},
                     {"cursor", cursor(email)},
                     {"log", log(email)},
                     {"tiles", tiles(email)}});
  } else if (path == "/control/requests") {
    json list = json::array();
    const std::string prefix = API_PATH;
    // Works on a copy of the record. Bodies over 4096 bytes are cut and end in "...", which keeps
    // the list readable.
    for (const RecordedRequest& r : requests()) {
      list.push_back(
          json{{"route", r.method + " " + r.path.substr(std::min(r.path.size(), prefix.size()))},
               {"target", r.target},
               {"authorization", r.header("authorization")},
               {"body", r.body.size() <= 4096 ? r.body : r.body.substr(0, 4096) + "..."}});
    }
    answer_json(response, 200, list);
  } else if (path == "/control/violations") {
    answer_json(response, 200, json(violations()));
  } else {
    // An unknown control path is answered with the list of those that exist.
    response.status = 404;
    response.set_content(control_help(), "text/plain");
  }
}

}  // namespace qb::test
