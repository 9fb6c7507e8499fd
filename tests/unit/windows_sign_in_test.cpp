// The sign-in's Winsock listener on 127.0.0.1:47123, through real loopback
// connections: the routes of a running sign-in, the busy port, a silent client,
// an oversized request, and a whole sign-in ending in the product's token.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "account/sign_in.h"
#include "account/sign_in_listener.h"
#include "board/shared.h"
#include "support/board_harness.h"
#include "support/fake_server.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::BoardHarness;
using test::FakeResponse;
using test::FakeServer;

struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { WSACleanup(); }
};

sockaddr_in sign_in_address(ULONG host = INADDR_LOOPBACK) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(SIGN_IN_PORT);
  addr.sin_addr.s_addr = htonl(host);
  return addr;
}

SOCKET connect_listener() {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  const DWORD limit = 30'000;  // a hung listener fails the test instead of stalling it
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  const sockaddr_in addr = sign_in_address();
  if (connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

struct HttpReply {
  int status = 0;  // 0: no answer
  std::string contentType;
  std::string body;
};

// Everything the listener sends until it closes the connection.
std::string read_to_end(SOCKET s) {
  std::string raw;
  char chunk[4096];
  for (;;) {
    const int got = recv(s, chunk, sizeof chunk, 0);
    if (got <= 0) return raw;
    raw.append(chunk, static_cast<std::size_t>(got));
  }
}

HttpReply parse_reply(const std::string& raw) {
  HttpReply reply;
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  const std::string head = raw.substr(0, head_end);
  const std::size_t type = head.find("\r\nContent-Type: ");
  if (type != std::string::npos) {
    const std::size_t from = type + 16;
    reply.contentType = head.substr(from, head.find("\r\n", from) - from);
  }
  reply.body = raw.substr(head_end + 4);
  return reply;
}

// Sends the bytes, ends the sending side as a browser's last request would, reads the answer.
HttpReply exchange_bytes(const std::string& request) {
  const SOCKET s = connect_listener();
  if (s == INVALID_SOCKET) return {};
  send(s, request.data(), static_cast<int>(request.size()), 0);
  shutdown(s, SD_SEND);
  const HttpReply reply = parse_reply(read_to_end(s));
  closesocket(s);
  return reply;
}

HttpReply http_get(const std::string& target, const std::string& method = "GET",
                   const std::string& extra_headers = "") {
  return exchange_bytes(method + " " + target + " HTTP/1.1\r\nHost: localhost:47123\r\n" +
                        extra_headers + "Connection: close\r\n\r\n");
}

bool port_is_free() {
  auto probe = open_sign_in_listener();
  if (!probe) return false;
  close_sign_in_listener(*probe);
  return true;
}

// ---- the sign-in thread, started so the test can join it

std::mutex g_threads_lock;
std::vector<std::thread> g_threads;

void start_joinable(std::function<void()> body) {
  std::lock_guard<std::mutex> hold(g_threads_lock);
  g_threads.emplace_back(std::move(body));
}

void join_sign_in_threads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(g_threads_lock);
    threads.swap(g_threads);
  }
  for (auto& t : threads) t.join();
}

const char* kIdToken = "eyJhbGciOiJSUzI1NiJ9.win-id-token.sig";

class WinSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // Another run on this machine may hold the port for a moment; never share it.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!port_is_free() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(port_is_free()) << "127.0.0.1:" << SIGN_IN_PORT << " is held by another program";
    Store store;
    store.deviceId = "desk-win1";
    board = std::make_unique<BoardHarness>(std::move(store));
    platform::TrayHandlers handlers;
    handlers.menu = [](const std::string&) {};
    board->fake.create("main", "icon.png", "before", {}, false, handlers);
    board->forget_effects();
    set_sign_in_thread_starter(start_joinable);
    config.apiBase = server.base();
  }

  void TearDown() override {
    // A test that failed half-way must not leave a sign-in waiting for 300 s.
    if (board->shared().signingIn.load() && !board->fake.openedUrls.empty())
      http_get("/token?state=" + expected_state() + "&error=teardown");
    join_sign_in_threads();
    set_sign_in_thread_starter(nullptr);
  }

  std::string expected_state() const {
    const std::string& url = board->fake.openedUrls.back();
    return query_param(url.substr(url.find('?') + 1), "state").value_or("");
  }

  std::string start(bool reauth = false) { return start_sign_in(board->app, reauth, config); }

  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (const auto& e : board->fake.events_named("toast"))
      out.push_back(json::parse(e.json).get<std::string>());
    return out;
  }

  void expect_ended() {
    EXPECT_FALSE(board->shared().signingIn.load());
    EXPECT_FALSE(board->shared().pinResetPending.load());
    const auto states = board->states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back()["signingIn"], false);
    EXPECT_TRUE(port_is_free());
  }

  Winsock winsock;
  FakeServer server;
  SignInConfig config;
  std::unique_ptr<BoardHarness> board;
};

TEST_F(WinSignIn, TheListenerAnswersTheRoutesOfARunningSignIn) {
  ASSERT_EQ(start(), "");
  ASSERT_EQ(board->fake.openedUrls.size(), 1u);
  const std::string state = expected_state();
  ASSERT_EQ(state.size(), 24u);
  EXPECT_TRUE(board->shared().signingIn.load());

  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string contentType;
    std::string body;
  };
  const std::string html = "text/html; charset=utf-8";
  const std::string plain = "text/plain; charset=UTF-8";
  const std::vector<Case> cases = {
      {"GET", "/callback?ignored=1", 200, html, std::string(SIGN_IN_PAGE)},
      {"GET", "/callback", 200, html, std::string(SIGN_IN_PAGE)},
      {"POST", "/callback", 200, html, std::string(SIGN_IN_PAGE)},  // the method is not looked at
      {"GET", "/callback/", 404, "", ""},
      {"GET", "/favicon.ico", 404, "", ""},
      {"GET", "/token", 400, plain, "bad state"},
      {"GET", "/token?state=" + state.substr(0, 23), 400, plain, "bad state"},
      {"GET", "/token?state=" + state + "&id_token=", 400, plain, "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const HttpReply r = http_get(c.target, c.method);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.contentType, c.contentType);
    EXPECT_EQ(r.body, c.body);
    EXPECT_TRUE(board->shared().signingIn.load());
  }

  const HttpReply cancel = http_get("/token?state=" + state + "&error=access_denied");
  EXPECT_EQ(cancel.status, 200);
  EXPECT_EQ(cancel.body, "error");
  join_sign_in_threads();
  EXPECT_EQ(toasts(), std::vector<std::string>{"Google sign-in was cancelled."});
  EXPECT_TRUE(server.requests().empty());
  expect_ended();
}

TEST_F(WinSignIn, ATokenIsExchangedForTheProductsToken) {
  server.answer(
      "POST", std::string(test::API_PATH) + "/v1/auth/google",
      FakeResponse(200, R"({"accessToken":"product-token","account":{"email":"a@b.c"}})"));
  ASSERT_EQ(start(), "");
  const HttpReply r = http_get("/token?state=" + expected_state() + "&id_token=" + kIdToken);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  join_sign_in_threads();
  const Store s = board->store_copy();
  EXPECT_EQ(s.token, "product-token");
  EXPECT_EQ(s.email, "a@b.c");
  EXPECT_EQ(toasts(), std::vector<std::string>{"Signed in. Clipboard sync is on."});
  expect_ended();
}

// A socket of another program on the port, bound in each of the ways it may be.
struct Holder {
  const char* name;
  ULONG host;
  bool reuseAddress;
  bool listening;
};

TEST_F(WinSignIn, APortHeldByAnotherSocketGivesTheBusyText) {
  const Holder holders[] = {
      {"loopback, listening", INADDR_LOOPBACK, false, true},
      {"loopback, bound only", INADDR_LOOPBACK, false, false},
      {"any address, listening", INADDR_ANY, false, true},
      {"loopback with SO_REUSEADDR, listening", INADDR_LOOPBACK, true, true},
  };
  for (const Holder& h : holders) {
    SCOPED_TRACE(h.name);
    const SOCKET holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(holder, INVALID_SOCKET);
    const BOOL yes = TRUE;
    if (h.reuseAddress)
      setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    const sockaddr_in addr = sign_in_address(h.host);
    ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    if (h.listening) {
      ASSERT_EQ(listen(holder, 4), 0);
    }
    for (bool reauth : {false, true}) {
      EXPECT_EQ(start(reauth),
                "Port 47123 is busy. Close other Quillboard sign-in windows and try again.");
      EXPECT_FALSE(board->shared().signingIn.load());
    }
    closesocket(holder);
  }
  EXPECT_TRUE(board->fake.openedUrls.empty());
  EXPECT_TRUE(board->fake.events().empty());
  EXPECT_TRUE(port_is_free());
}

// On real Windows a SO_REUSEADDR socket could bind over a listener without the
// exclusive-use option; wine keeps the host's rules, so there only the plain case differs.
TEST_F(WinSignIn, NoOtherSocketCanShareThePortWhileTheListenerHoldsIt) {
  auto listener = open_sign_in_listener();
  ASSERT_TRUE(listener);
  for (const bool reuse : {false, true}) {
    SCOPED_TRACE(reuse ? "with SO_REUSEADDR" : "plain");
    const SOCKET other = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(other, INVALID_SOCKET);
    const BOOL yes = TRUE;
    if (reuse)
      setsockopt(other, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    const sockaddr_in addr = sign_in_address();
    EXPECT_NE(bind(other, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    closesocket(other);
  }
  EXPECT_FALSE(open_sign_in_listener());
  close_sign_in_listener(*listener);
  EXPECT_TRUE(port_is_free());  // closing frees the port at once, connections or not
}

TEST_F(WinSignIn, AClientThatSendsNothingDoesNotHoldUpTheNextRequest) {
  ASSERT_EQ(start(), "");
  const SOCKET silent = connect_listener();
  ASSERT_NE(silent, INVALID_SOCKET);
  const auto before = std::chrono::steady_clock::now();
  const HttpReply page = http_get("/callback");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, SIGN_IN_PAGE);
  // Well inside the silent connection's own deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);

  // The silent client is let go at its deadline, and was never handed to the sign-in.
  const HttpReply late = parse_reply(read_to_end(silent));
  closesocket(silent);
  EXPECT_EQ(late.status, 408);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 15s);
  EXPECT_TRUE(board->shared().signingIn.load());

  http_get("/token?state=" + expected_state() + "&error=access_denied");
  join_sign_in_threads();
  EXPECT_EQ(toasts(), std::vector<std::string>{"Google sign-in was cancelled."});
  expect_ended();
}

TEST_F(WinSignIn, AnOversizedRequestIsRefusedUnread) {
  ASSERT_EQ(start(), "");
  const std::string token = "/token?state=" + expected_state() + "&id_token=" + kIdToken;
  struct Case {
    const char* name;
    std::size_t padding;
    int status;
  };
  // The padding header's bytes, beside the request line and the other headers.
  const Case cases[] = {
      {"a head of 6 kB", 6000, 400},  // served: a wrong state keeps the sign-in waiting
      {"a head of 9 kB", 9000, 431},
      {"a head of 64 kB", 65536, 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = c.status == 400 ? "/token?state=wrong" : token;
    const HttpReply r = http_get(target, "GET", "X-Pad: " + std::string(c.padding, 'a') + "\r\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(board->shared().signingIn.load());  // the token in a refused request is not taken
  }
  EXPECT_EQ(http_get("/token?state=" + expected_state() + "&error=x").body, "error");
  join_sign_in_threads();
  EXPECT_EQ(toasts(), std::vector<std::string>{"Google sign-in failed."});
  EXPECT_TRUE(server.requests().empty());
  expect_ended();
}

}  // namespace
}  // namespace qb
