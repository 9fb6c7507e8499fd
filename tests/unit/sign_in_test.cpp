// The Google sign-in: query reading, the loopback routes, the start-up failures,
// both endings through the real listener on 127.0.0.1:47123 and a fake exchange.
// Every test here binds the fixed port; ctest runs them under one resource lock.
#include "account/sign_in.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "board/payload.h"
#include "board/shared.h"
#include "config/build_config.h"
#include "support/board_harness.h"
#include "support/fake_server.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using nlohmann::json;
using test::Answer;
using test::BoardHarness;
using test::FakeResponse;
using test::FakeServer;

const std::string kExchange = std::string(test::API_PATH) + "/v1/auth/google";
const char* kIdToken = "eyJhbGciOiJSUzI1NiJ9.ZZ-id-token-ZZ.sig";

// ---- a raw HTTP client, so the bytes sent are exactly the test's

// Closed with a reset, so the listener's side never waits in TIME_WAIT: the kernel
// would refuse a SO_REUSEPORT holder of the port while such sockets remain.
int connect_listener() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const linger reset{1, 0};
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(SIGN_IN_PORT);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

struct HttpReply {
  int status = 0;  // 0: no answer
  std::string contentType;
  std::string body;
};

HttpReply exchange_bytes(const std::string& request) {
  HttpReply reply;
  const int fd = connect_listener();
  if (fd < 0) return reply;
  timeval limit{30, 0};  // a hung listener fails the test instead of stalling it
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // Read until the whole answer is in (a kept-alive connection never reaches its end).
  std::string raw;
  char buf[4096];
  std::size_t head_end = std::string::npos;
  std::size_t length = std::string::npos;
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
    raw.append(buf, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = raw.find("\r\n\r\n")) != std::string::npos) {
      const std::size_t cl = raw.find("\r\nContent-Length: ");
      if (cl != std::string::npos && cl < head_end) length = std::stoul(raw.substr(cl + 18));
    }
    if (length != std::string::npos && raw.size() >= head_end + 4 + length) break;
  }
  close(fd);
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  const std::string head = raw.substr(0, head_end);
  const std::size_t ct = head.find("\r\nContent-Type: ");
  if (ct != std::string::npos) {
    const std::size_t from = ct + 16;
    reply.contentType = head.substr(from, head.find("\r\n", from) - from);
  }
  reply.body = raw.substr(head_end + 4);
  return reply;
}

HttpReply http_get(const std::string& target, const std::string& method = "GET") {
  return exchange_bytes(method + " " + target +
                        " HTTP/1.1\r\nHost: localhost:47123\r\nConnection: close\r\n\r\n");
}

bool port_is_free() {
  auto probe = open_sign_in_listener();
  if (!probe) return false;
  close_sign_in_listener(*probe);
  return true;
}

// Binds the port with the library's default options, SO_REUSEPORT among them. The
// kernel refuses such a socket while connections that the listener closed (a
// browser's, in an end-to-end run just before) wait in TIME_WAIT: wait them out.
bool hold_port(httplib::Server& holder, const char* host) {
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (!holder.bind_to_port(host, SIGN_IN_PORT)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

// ---- the sign-in thread, started so the test can join it

std::mutex g_threads_lock;
std::vector<std::thread> g_threads;

void start_joinable(std::function<void()> body) {
  std::lock_guard<std::mutex> hold(g_threads_lock);
  g_threads.emplace_back(std::move(body));
}

std::size_t threads_started() {
  std::lock_guard<std::mutex> hold(g_threads_lock);
  return g_threads.size();
}

void join_sign_in_threads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(g_threads_lock);
    threads.swap(g_threads);
  }
  for (std::thread& t : threads) t.join();
}

Store account_store(std::string email) {
  Store s;
  s.deviceId = "desk-dev1";
  s.token = email.empty() ? "" : "old-token";
  s.email = std::move(email);
  s.cursor = 42;
  s.clips = {test::make_clip("c1", "kept")};
  return s;
}

Store pin_store(std::string email) {
  Store s = account_store(std::move(email));
  s.pinHash = std::string(64, 'a');
  s.pinSalt = std::string(32, 'b');
  s.pinFails = 7;
  s.pinBlockedUntil = 9'999'999'999'999;
  s.settings.pinEnabled = true;
  return s;
}

// One board with a tray, a fake product server and the sign-in thread under the test's control.
class SignIn : public ::testing::Test {
 protected:
  void SetUp() override { SetUpBoard(Store{}); }

  void SetUpBoard(Store store) {
    // Another run on this machine may hold the port for a moment; never share it.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!port_is_free() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(port_is_free()) << "127.0.0.1:" << SIGN_IN_PORT << " is held by another program";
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
    if (board && board->shared().signingIn.load() && !board->fake.openedUrls.empty())
      http_get("/token?state=" + expected_state() + "&error=teardown");
    join_sign_in_threads();
    set_sign_in_thread_starter(nullptr);
  }

  // The state the listener expects, as the browser was sent it.
  std::string expected_state() const {
    const std::string& url = board->fake.openedUrls.back();
    return query_param(url.substr(url.find('?') + 1), "state").value_or("");
  }

  std::string start(bool reauth = false) { return start_sign_in(board->app, reauth, config); }

  void answer_exchange(FakeResponse response) {
    server.answer("POST", kExchange, std::move(response));
  }

  // Runs a whole sign-in with the browser's final request and waits for its end.
  void sign_in_with_token(bool reauth) {
    ASSERT_EQ(start(reauth), "");
    const HttpReply r = http_get("/token?state=" + expected_state() + "&id_token=" + kIdToken);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ok");
    join_sign_in_threads();
  }

  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (const auto& e : board->fake.events_named("toast"))
      out.push_back(json::parse(e.json).get<std::string>());
    return out;
  }

  // The ending every sign-in thread finishes with.
  void expect_ended() {
    EXPECT_FALSE(board->shared().signingIn.load());
    EXPECT_FALSE(board->shared().pinResetPending.load());
    const auto states = board->states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back()["signingIn"], false);
    const auto calls = board->fake.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "tray_tooltip");
    EXPECT_EQ(calls.back(), "tray_menu");
    EXPECT_TRUE(port_is_free());
    // The id token goes to the product's server and nowhere else.
    for (const auto& e : board->fake.events()) EXPECT_EQ(e.json.find(kIdToken), std::string::npos);
    EXPECT_EQ(board->fake.trayTooltip.find(kIdToken), std::string::npos);
  }

  bool board_shown() const {
    const auto calls = board->fake.calls();
    return std::find(calls.begin(), calls.end(), "show") != calls.end();
  }

  FakeServer server;
  SignInConfig config;
  std::unique_ptr<BoardHarness> board;
};

// ---- query_param, percent-encoding, the authorization address, lower-casing

TEST(QueryParam, ReadsTheFirstValidParameterOfTheName) {
  struct Case {
    const char* query;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"", "state", std::nullopt},
      {"state=abc", "state", "abc"},
      {"a=1&state=abc&state=def", "state", "abc"},
      {"state", "state", std::nullopt},
      {"state&state=x", "state", "x"},
      {"state=", "state", ""},
      {"&&state=x&&", "state", "x"},
      {"state=a=b=c", "state", "a=b=c"},
      {"State=x", "state", std::nullopt},
      {"st%61te=x", "state", std::nullopt},  // names are not decoded
      {"state=%41b%2f%2F", "state", "Ab//"},
      {"state=a+b%20c", "state", "a+b c"},
      {"state=100%", "state", "100%"},
      {"state=%4", "state", "%4"},
      {"state=%zz%41", "state", "%zzA"},
      {"state=%%41", "state", "%A"},
      {"state=%C3%A4", "state", "\xC3\xA4"},
      {"state=%FF&state=ok", "state", "ok"},       // invalid UTF-8 does not count
      {"state=%C0%AF&state=ok", "state", "ok"},    // overlong form
      {"state=%ED%A0%80", "state", std::nullopt},  // a surrogate
      {"state=\xFF", "state", std::nullopt},       // raw invalid bytes as well
      {"id_token=t&state=s", "id_token", "t"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(query_param(c.query, c.key), c.value) << c.query << " / " << c.key;
}

TEST(AuthorizationAddress, HasTheParametersInOrderAndEncoded) {
  EXPECT_EQ(percent_encode("Az09-._~ :/?&=%+\xC3\xA4"), "Az09-._~%20%3A%2F%3F%26%3D%25%2B%C3%A4");
  SignInConfig c;
  c.authEndpoint = "https://accounts.example/o/oauth2/v2/auth";
  c.clientId = "id 1/x.apps";
  EXPECT_EQ(authorization_address(c, "STATE123", "nonce456"),
            "https://accounts.example/o/oauth2/v2/auth?client_id=id%201%2Fx.apps"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A47123%2Fcallback&response_type=id_token"
            "&scope=openid%20email%20profile&state=STATE123&nonce=nonce456&prompt=select_account");
}

// ---- the routes and the /token rules

TEST(SignInRoutes, AnswerEveryPathAsTheRulesSay) {
  const std::string s = "Abc123Abc123Abc123Abc123";
  enum End { Waits, Token, Cancelled, Failed };
  struct Case {
    std::string target;
    int status;
    std::string body;
    End end;
  } cases[] = {
      {"/favicon.ico", 404, "", Waits},
      {"/callback/", 404, "", Waits},
      {"/Callback", 404, "", Waits},
      {"/", 404, "", Waits},
      {"/token/?state=" + s + "&id_token=t", 404, "", Waits},
      {"/token", 400, "bad state", Waits},
      {"/token?", 400, "bad state", Waits},
      {"/token?state=abc123Abc123Abc123Abc123&id_token=t", 400, "bad state", Waits},
      {"/token?state=" + s + "x&id_token=t", 400, "bad state", Waits},
      {"/token?state=" + s.substr(1) + "&id_token=t", 400, "bad state", Waits},
      {"/token?id_token=t", 400, "bad state", Waits},
      {"/token?state=" + s, 400, "missing", Waits},
      {"/token?state=" + s + "&id_token=", 400, "missing", Waits},
      {"/token?state=" + s + "&id_token=%FF", 400, "missing", Waits},
      {"/token?state=" + s + "&id_token=tok", 200, "ok", Token},
      {"/token?id_token=tok&x=1&state=%41bc123Abc123Abc123Abc123", 200, "ok", Token},
      {"/token?state=%FF&state=" + s + "&id_token=tok", 200, "ok", Token},
      {"/token?state=" + s + "&error=access_denied", 200, "error", Cancelled},
      {"/token?state=" + s + "&error=access_denied&id_token=tok", 200, "error", Cancelled},
      {"/token?state=" + s + "&error=", 200, "error", Failed},
      {"/token?state=" + s + "&error=Access_Denied", 200, "error", Failed},
      {"/token?state=" + s + "&error=server_error", 200, "error", Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const SignInStep step = answer_sign_in_request(c.target, s);
    EXPECT_EQ(step.answer.status, c.status);
    EXPECT_EQ(step.answer.body, c.body);
    EXPECT_EQ(step.answer.contentType, c.status == 404 ? "" : "text/plain; charset=UTF-8");
    EXPECT_EQ(step.idToken, c.end == Token ? std::optional<std::string>("tok") : std::nullopt);
    const std::optional<std::string> failure =
        c.end == Cancelled ? std::optional<std::string>("Google sign-in was cancelled.")
        : c.end == Failed  ? std::optional<std::string>("Google sign-in failed.")
                           : std::nullopt;
    EXPECT_EQ(step.failure, failure);
  }
  for (const char* target : {"/callback", "/callback?x=1#frag", "/callback?"}) {
    const SignInStep step = answer_sign_in_request(target, s);
    EXPECT_EQ(step.answer.status, 200) << target;
    EXPECT_EQ(step.answer.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(step.answer.body, SIGN_IN_PAGE);
    EXPECT_FALSE(step.idToken || step.failure);
  }
}

TEST(SignInPage, HandsTheFragmentToTokenAndClearsTheAddress) {
  const std::string page(SIGN_IN_PAGE);
  for (const char* part :
       {"<meta charset=\"utf-8\">", "<title>Quillboard Desktop</title>", "Signing in…",
        "Please wait a moment.", "fetch(\"/token?\"+location.hash.slice(1))",
        "history.replaceState(null,\"\",\"/callback\")", "Signed in to Quillboard Desktop",
        "You can close this tab and go back to Quillboard.", "Sign-in did not finish",
        "Close this tab and try again from Quillboard."})
    EXPECT_NE(page.find(part), std::string::npos) << part;
  // The address loses the token while the request is still under way.
  EXPECT_LT(page.find("fetch("), page.find("history.replaceState"));
}

// ---- starting

TEST_F(SignIn, OpensTheBrowserOnceAndTheListenerServesTheRoutes) {
  ASSERT_EQ(start(), "");
  ASSERT_EQ(board->fake.openedUrls.size(), 1u);
  const std::string url = board->fake.openedUrls[0];
  EXPECT_EQ(url.rfind(config.authEndpoint + "?client_id=", 0), 0u) << url;
  const std::string query = url.substr(url.find('?') + 1);
  const std::string state = query_param(query, "state").value_or("");
  const std::string nonce = query_param(query, "nonce").value_or("");
  EXPECT_EQ(state.size(), 24u);
  EXPECT_EQ(nonce.size(), 24u);
  EXPECT_NE(state, nonce);
  EXPECT_TRUE(board->shared().signingIn.load());
  EXPECT_FALSE(board->shared().pinResetPending.load());
  ASSERT_EQ(board->states().size(), 1u);
  EXPECT_EQ(board->states()[0]["signingIn"], true);

  // A second start while this one runs changes nothing, reauth included.
  EXPECT_EQ(start(true), "");
  EXPECT_EQ(board->fake.openedUrls.size(), 1u);
  EXPECT_EQ(threads_started(), 1u);
  EXPECT_FALSE(board->shared().pinResetPending.load());
  EXPECT_EQ(board->states().size(), 1u);

  const HttpReply page = http_get("/callback?ignored=1");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_EQ(page.body, SIGN_IN_PAGE);
  EXPECT_EQ(http_get("/callback", "POST").body, SIGN_IN_PAGE);  // the method is not looked at
  EXPECT_EQ(http_get("/favicon.ico").status, 404);
  const HttpReply bad = http_get("/token?state=" + state.substr(0, 23));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.contentType, "text/plain; charset=UTF-8");
  EXPECT_EQ(bad.body, "bad state");
  EXPECT_EQ(http_get("/token?state=" + state + "&id_token=").body, "missing");
  EXPECT_TRUE(board->shared().signingIn.load());

  const HttpReply cancel = http_get("/token?state=" + state + "&error=access_denied");
  EXPECT_EQ(cancel.status, 200);
  EXPECT_EQ(cancel.body, "error");
  join_sign_in_threads();
  EXPECT_EQ(toasts(), std::vector<std::string>{"Google sign-in was cancelled."});
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(board_shown());
  expect_ended();
}

TEST_F(SignIn, APortHeldByAnotherServerGivesTheBusyText) {
  for (const char* host : {"127.0.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(host);
    {
      httplib::Server holder;
      ASSERT_TRUE(hold_port(holder, host)) << "cannot hold the port for the test";
      std::thread serving([&] { holder.listen_after_bind(); });
      while (!holder.is_running()) std::this_thread::yield();
      for (bool reauth : {false, true}) {
        EXPECT_EQ(start(reauth),
                  "Port 47123 is busy. Close other Quillboard sign-in windows and try again.");
        EXPECT_FALSE(board->shared().signingIn.load());
      }
      holder.stop();
      serving.join();
    }
    EXPECT_TRUE(board->fake.openedUrls.empty());
    EXPECT_TRUE(board->fake.events().empty());
    EXPECT_EQ(threads_started(), 0u);
  }
}

TEST_F(SignIn, ABrowserThatCannotBeOpenedFreesThePort) {
  struct NoBrowser : platform::Opener {
    bool open_url(const std::string& url) override {
      tried = url;
      return false;
    }
    std::string tried;
  } opener;
  test::FakePlatform& f = board->fake;
  platform::Platform without_browser{f, f, f, f, f, f, opener, f, f, f, f.updater, f.updater};
  App app(without_browser);
  app.manage(board->app.shared_handle());

  EXPECT_EQ(start_sign_in(app, true, config), "Could not open your browser.");
  EXPECT_FALSE(opener.tried.empty());
  EXPECT_FALSE(board->shared().signingIn.load());
  EXPECT_TRUE(board->fake.events().empty());
  EXPECT_EQ(threads_started(), 0u);
  EXPECT_TRUE(port_is_free());
  // Nothing is left behind: the next sign-in starts normally.
  EXPECT_EQ(start(), "");
  EXPECT_TRUE(board->shared().signingIn.load());
  http_get("/token?state=" + expected_state() + "&error=x");
  join_sign_in_threads();
  EXPECT_EQ(toasts(), std::vector<std::string>{"Google sign-in failed."});
  expect_ended();
}

TEST_F(SignIn, NoAnswerBeforeTheDeadlineTimesOut) {
  config.timeout = 1200ms;
  ASSERT_EQ(start(), "");
  EXPECT_EQ(http_get("/token?state=wrong").body, "bad state");  // does not end the wait
  join_sign_in_threads();
  EXPECT_EQ(toasts(), std::vector<std::string>{"Google sign-in timed out. Please try again."});
  EXPECT_TRUE(server.requests().empty());
  expect_ended();
}

// ---- the normal ending

TEST_F(SignIn, ATokenIsExchangedAndTheAccountStored) {
  SetUpBoard(account_store(""));
  answer_exchange(FakeResponse(
      200, R"({"accessToken":"product-token","account":{"email":"Mixed.Case@Example.com"}})"));
  board->shared().tilesSyncedAt = 12345;
  sign_in_with_token(false);

  const auto calls = server.requests_to(kExchange);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_FALSE(calls[0].has_header("authorization"));
  EXPECT_EQ(calls[0].body,
            std::string(R"({"deviceId":"desk-dev1","deviceName":"Test PC","idToken":")") +
                kIdToken + "\"}");

  const Store s = board->store_copy();
  EXPECT_EQ(s.token, "product-token");
  EXPECT_EQ(s.email, "Mixed.Case@Example.com");  // as received
  EXPECT_EQ(s.cursor, 0);
  EXPECT_EQ(s.clips, account_store("").clips);
  EXPECT_TRUE(board->saved());
  EXPECT_EQ(board->shared().tilesSyncedAt.load(), 0);
  EXPECT_EQ(board->shared().status, "Synced");
  EXPECT_EQ(toasts(), std::vector<std::string>{"Signed in. Clipboard sync is on."});
  EXPECT_TRUE(board->take_wake());
  EXPECT_TRUE(board_shown());
  EXPECT_EQ(board->states().back()["signedIn"], true);
  EXPECT_EQ(board->fake.trayTooltip,
            "Quillboard Desktop (Ctrl+Shift+Z)\nMixed.Case@Example.com\nSync on");
  expect_ended();
}

TEST_F(SignIn, AnAnswerWithoutTokenStillSignsInWithAnEmptyOne) {
  answer_exchange(FakeResponse(200, R"({"accessToken":7,"account":"x"})"));
  sign_in_with_token(false);
  const Store s = board->store_copy();
  EXPECT_EQ(s.token, "");
  EXPECT_EQ(s.email, "");
  EXPECT_EQ(toasts(), std::vector<std::string>{"Signed in. Clipboard sync is on."});
  EXPECT_EQ(board->states().back()["signedIn"], false);
  expect_ended();
}

TEST_F(SignIn, AFailedExchangeLeavesTheStoreAsItWas) {
  struct Case {
    const char* name;
    FakeResponse response;
    bool reachable;
    const char* toast;
  } cases[] = {
      {"401", FakeResponse(401, R"({"message":"nope"})"), true,
       "Google sign-in could not be verified."},
      {"500 with message", FakeResponse(500, R"({"message":"Account suspended."})"), true,
       "Account suspended."},
      {"500 without message", FakeResponse(500, "<html>"), true, "Quillboard Sync had a problem."},
      {"not JSON", FakeResponse(200, "<html>", "text/html"), true,
       "No internet connection. Please try again."},
      {"no server", FakeResponse(), false, "No internet connection. Please try again."},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Store before = pin_store("me@example.com");
    SetUpBoard(before);
    answer_exchange(c.response);
    if (!c.reachable) config.apiBase = "http://127.0.0.1:1/api/quillboard";
    sign_in_with_token(c.name[0] == '5');  // a reset fails the same way
    EXPECT_EQ(board->store_copy(), before);
    EXPECT_FALSE(board->saved());
    EXPECT_EQ(toasts(), std::vector<std::string>{c.toast});
    EXPECT_FALSE(board->take_wake());
    EXPECT_FALSE(board_shown());
    expect_ended();
    TearDown();
  }
}

// ---- the forgotten-PIN ending

TEST_F(SignIn, APinResetNeedsTheAccountOfThisPc) {
  struct Case {
    const char* answerEmail;
    bool reset;
  } cases[] = {
      {"mE@EXAMPLE.com", true},
      {"me@example.com", true},
      {"other@example.com", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answerEmail);
    const Store before = pin_store("Me@Example.com");
    SetUpBoard(before);
    board->shared().locked = true;
    board->shared().tilesSyncedAt = 777;
    board->shared().status = "Offline, will retry";
    answer_exchange(FakeResponse(
        200, json{{"accessToken", "fresh-token"}, {"account", {{"email", c.answerEmail}}}}.dump()));
    sign_in_with_token(true);

    Store expected = before;
    if (c.reset) {
      expected.token = "fresh-token";
      expected.pinHash.clear();
      expected.pinSalt.clear();
      expected.pinFails = 0;
      expected.pinBlockedUntil = 0;
      expected.settings.pinEnabled = false;
    }
    EXPECT_EQ(board->store_copy(), expected);  // e-mail, cursor and clips stay
    EXPECT_EQ(board->saved(), c.reset);
    EXPECT_EQ(board->shared().locked.load(), !c.reset);
    EXPECT_EQ(toasts(), std::vector<std::string>{
                            c.reset ? "PIN removed. You can set a new one in Settings."
                                    : "That Google account is not the one signed in on this PC."});
    EXPECT_EQ(board->take_wake(), c.reset);
    EXPECT_EQ(board_shown(), c.reset);
    // Not a normal sign-in: the status and the tile exchange time are left alone.
    EXPECT_EQ(board->shared().status, "Offline, will retry");
    // Showing the board asks for a tile exchange, as every opening does.
    EXPECT_EQ(board->shared().tilesSyncedAt.load(), c.reset ? 0 : 777);
    EXPECT_EQ(board->states().back()["locked"], !c.reset);
    expect_ended();
    TearDown();
  }
}

TEST_F(SignIn, APinResetComparesAllOfUnicodeCase) {
  SetUpBoard(pin_store("\xC3\x84nne@Example.com"));  // Änne
  answer_exchange(
      FakeResponse(200, R"({"accessToken":"t2","account":{"email":"\u00e4NNE@example.COM"}})"));
  sign_in_with_token(true);
  EXPECT_EQ(board->store_copy().pinHash, "");
  EXPECT_EQ(toasts(), std::vector<std::string>{"PIN removed. You can set a new one in Settings."});
  expect_ended();
}

// ---- the listener under bad input

TEST_F(SignIn, TheListenerSurvivesBadRequestsAndStillCompletes) {
  answer_exchange(FakeResponse(200, R"({"accessToken":"tok","account":{"email":"a@b.c"}})"));
  ASSERT_EQ(start(), "");
  const std::string state = expected_state();

  // A client that connects and sends nothing holds one of the server's threads only.
  const int silent = connect_listener();
  ASSERT_GE(silent, 0);

  const HttpReply no_query = http_get("/token");
  EXPECT_EQ(no_query.status, 400);
  EXPECT_EQ(no_query.body, "bad state");

  const HttpReply huge = http_get("/token?state=" + state + "&pad=" + std::string(100'000, 'x'));
  EXPECT_NE(huge.status, 200);  // too long to be a sign-in; refused without ending it

  const HttpReply not_utf8 = http_get("/token?state=" + state + "&id_token=\xFF\xFE\x80");
  EXPECT_EQ(not_utf8.status, 400);
  EXPECT_EQ(not_utf8.body, "missing");
  EXPECT_NE(http_get("/\xC3\x28\xA0?\xFF").status, 0);

  exchange_bytes("GARBAGE\r\n\r\n");
  exchange_bytes("GET /token?state=\0\0 HTTP/1.1\r\n\r\n"s);

  std::vector<std::thread> crowd;
  std::mutex lock;
  std::vector<HttpReply> replies;
  for (int i = 0; i < 40; ++i)
    crowd.emplace_back([&, i] {
      HttpReply r = http_get(i % 2 ? "/callback" : "/token?state=x" + std::to_string(i));
      std::lock_guard<std::mutex> hold(lock);
      replies.push_back(std::move(r));
    });
  for (std::thread& t : crowd) t.join();
  ASSERT_EQ(replies.size(), 40u);
  for (const HttpReply& r : replies) EXPECT_TRUE(r.status == 200 || r.status == 400) << r.status;
  EXPECT_TRUE(board->shared().signingIn.load());

  EXPECT_EQ(http_get("/token?state=" + state + "&id_token=good").body, "ok");
  join_sign_in_threads();
  close(silent);
  EXPECT_EQ(board->store_copy().token, "tok");
  EXPECT_EQ(toasts(), std::vector<std::string>{"Signed in. Clipboard sync is on."});
  expect_ended();
}

// ---- the commands as the page calls them

TEST_F(SignIn, TheCommandsStartTheSignInWithAndWithoutReset) {
  struct Case {
    const char* command;
    const char* args;
    const char* email;
    bool reset;
  } cases[] = {
      {"sign_in", "{}", "", false},
      {"sign_in", "{}", "me@example.com", false},
      {"forgot_pin", R"({"erase":false})", "me@example.com", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    SetUpBoard(pin_store(c.email));
    board->shared().locked = true;
    EXPECT_EQ(board->call(c.command, c.args), (Answer{true, "null"}));
    ASSERT_EQ(board->fake.openedUrls.size(), 1u);
    EXPECT_EQ(board->fake.openedUrls[0].rfind(std::string(config::GOOGLE_AUTH_ENDPOINT) + "?", 0),
              0u);
    EXPECT_TRUE(board->shared().signingIn.load());
    EXPECT_EQ(board->shared().pinResetPending.load(), c.reset);
    // Nothing changes until the browser answers.
    EXPECT_EQ(board->store_copy(), pin_store(c.email));
    EXPECT_TRUE(board->shared().locked.load());
    EXPECT_FALSE(board->saved());
    EXPECT_EQ(board->call("sign_in"), (Answer{true, "null"}));
    EXPECT_EQ(board->fake.openedUrls.size(), 1u);
    EXPECT_EQ(board->shared().pinResetPending.load(), c.reset);
    TearDown();
    EXPECT_FALSE(board->shared().signingIn.load());
  }
}

TEST_F(SignIn, TheCommandsPassOnTheStartFailure) {
  SetUpBoard(pin_store("me@example.com"));
  httplib::Server holder;
  ASSERT_TRUE(hold_port(holder, "127.0.0.1")) << "cannot hold the port for the test";
  std::thread serving([&] { holder.listen_after_bind(); });
  while (!holder.is_running()) std::this_thread::yield();
  for (const char* args : {"", R"({"erase":false})"}) {
    const Answer a = *args ? board->call("forgot_pin", args) : board->call("sign_in");
    EXPECT_EQ(
        a, (Answer{false,
                   "Port 47123 is busy. Close other Quillboard sign-in windows and try again."}));
  }
  EXPECT_FALSE(board->shared().signingIn.load());
  EXPECT_TRUE(board->fake.openedUrls.empty());
  holder.stop();
  serving.join();
}

}  // namespace
}  // namespace qb
