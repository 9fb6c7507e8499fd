// The sign-in's routes and its loopback listener, the same on Linux and under
// wine: query reading, the route rules, what the listener lets through, and real
// connections to 127.0.0.1:47123 (and [::1]:47123 where the machine has IPv6) during
// a running sign-in. Every test here binds the fixed port; ctest runs them under one
// resource lock.
#include "account/sign_in_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "account/sign_in.h"
#include "board/shared.h"
#include "support/board_harness.h"
#include "support/fake_server.h"
#include "support/loopback_client.h"

namespace qb {
namespace {

// The fixed sign-in port, in a network of this process's own where the system allows:
// other runs on the machine can then neither hold it nor be refused it by these tests.
[[maybe_unused]] const bool kOwnLoopback = test::use_own_loopback();

using namespace std::chrono_literals;
using nlohmann::json;
using test::BoardHarness;
using test::FakeResponse;
using test::FakeServer;
using test::HoldAddress;
using test::http_get;
using test::HttpReply;

const char* kIdToken = "eyJhbGciOiJSUzI1NiJ9.listener-id-token.sig";
// Expected with the sign-in page and with no other answer. The route test compares the whole list,
// so the order counts there.
const std::vector<std::pair<std::string, std::string>> kPageHeaders = {
    {"Cache-Control", "no-store"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy", sign_in_page_policy()}};

// Asks by opening the real listener, so "free" means that a sign-in could bind what it needs right
// now. The port is given back before returning, so the answer holds just for that moment.
bool port_is_free() {
  auto probe = open_sign_in_listener();
  if (!probe) return false;
  close_sign_in_listener(*probe);
  return true;
}

// ---- the sign-in thread, started so the test can join it

std::mutex g_threads_lock;
// Guarded by g_threads_lock; holds the sign-in threads that have not been joined yet.
std::vector<std::thread> g_threads;

// Takes the place of the product's thread starter and keeps the handle, so that a test can wait
// for the sign-in to end.
void start_joinable(std::function<void()> body) {
  std::lock_guard<std::mutex> hold(g_threads_lock);
  g_threads.emplace_back(std::move(body));
}

// The list is swapped out under the lock and joined outside it, so a running body that starts
// another thread does not block. The list is empty afterwards, which lets TearDown call this again
// after a test has already joined.
void join_sign_in_threads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(g_threads_lock);
    threads.swap(g_threads);
  }
  for (auto& t : threads) t.join();
}

// ---- query_param, percent-encoding, the authorization address

TEST(QueryParam, ReadsTheFirstValidParameterOfTheName) {
  // A part without "=" is skipped, so "state&state=x" gives "x", and the split is at the first
  // "=", so "a=b=c" survives whole. A broken escape stays as written while valid ones beside it
  // are decoded: "%zz%41" gives "%zzA" and "%%41" gives "%A".
  struct Case {
    const char* query;
    const char* key;
    // The optional separates a parameter that is present but empty ("state=") from one that is
    // absent or not valid UTF-8.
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
  // Letters, digits and -._~ stay as they are; everything else is encoded byte by byte with
  // capital hex digits, so the two bytes C3 A4 become %C3%A4.
  EXPECT_EQ(percent_encode("Az09-._~ :/?&=%+\xC3\xA4"), "Az09-._~%20%3A%2F%3F%26%3D%25%2B%C3%A4");
  SignInConfig c;
  c.authEndpoint = "https://accounts.example/o/oauth2/v2/auth";
  // Holds a space and a slash so that the encoding shows in the address: id%201%2Fx.apps.
  c.clientId = "id 1/x.apps";
  EXPECT_EQ(authorization_address(c, "STATE123", "nonce456"),
            "https://accounts.example/o/oauth2/v2/auth?client_id=id%201%2Fx.apps"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A47123%2Fcallback&response_type=id_token"
            "&scope=openid%20email%20profile&state=STATE123&nonce=nonce456&prompt=select_account");
}

// ---- the routes and the /token rules

TEST(SignInRoutes, AnswerEveryPathAsTheRulesSay) {
  // 24 characters, the length a real sign-in's state has in the listener tests below.
  const std::string s = "Abc123Abc123Abc123Abc123";
  // What the request does to the sign-in: leave it waiting, hand over the token, or end it with
  // one of two texts.
  enum End { Waits, Token, Cancelled, Failed };
  // The rows fix the order of the checks: path, then state, then error, then token. A wrong state
  // is answered before anything else is considered, and an error wins over an id_token in the same
  // request. The state is compared after decoding, so %41bc123... matches, but letter case counts.
  // An empty error is still an error, and just the exact access_denied counts as a cancel.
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
    // A 404 has neither body nor content type; the other /token answers are plain text.
    EXPECT_EQ(step.answer.contentType, c.status == 404 ? "" : "text/plain; charset=UTF-8");
    EXPECT_TRUE(step.answer.headers.empty());
    EXPECT_EQ(step.idToken, c.end == Token ? std::optional<std::string>("tok") : std::nullopt);
    const std::optional<std::string> failure =
        c.end == Cancelled ? std::optional<std::string>("Google sign-in was cancelled.")
        : c.end == Failed  ? std::optional<std::string>("Google sign-in failed.")
                           : std::nullopt;
    EXPECT_EQ(step.failure, failure);
  }
  // The page is served whatever the query says and without a state. It neither ends nor advances
  // the sign-in; that takes the page's own request to /token.
  for (const char* target : {"/callback", "/callback?x=1#frag", "/callback?"}) {
    const SignInStep step = answer_sign_in_request(target, s);
    EXPECT_EQ(step.answer.status, 200) << target;
    EXPECT_EQ(step.answer.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(step.answer.body, SIGN_IN_PAGE);
    EXPECT_EQ(step.answer.headers, kPageHeaders);
    EXPECT_FALSE(step.idToken || step.failure);
  }
}

TEST(SignInPage, HandsTheFragmentToTokenAndClearsTheAddress) {
  const std::string page(SIGN_IN_PAGE);
  // Only what a browser needs to show it: no viewport tag, no prefixed rule.
  EXPECT_EQ(page.size(), 1231u);
  EXPECT_EQ(page.find("viewport"), std::string::npos);
  EXPECT_EQ(page.find("-webkit-"), std::string::npos);
  // A browser does not send the part after # to a server, so the token reaches the listener
  // through the page's script: slice(1) drops the # and the rest becomes the query of /token.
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

// ---- what the listener lets through to the routes

TEST(ScreenRequest, PassesOnlyWellFormedRequestsForALoopbackHost) {
  struct Case {
    const char* name;
    std::string head;
    // Empty when the request must be refused with 400; otherwise the path and query exactly as
    // sent.
    std::optional<std::string> target;
  };
  // The fields bring their own line ends; the last \r\n here is the blank line that closes the
  // head.
  const auto with_host = [](const std::string& fields) {
    return "GET /callback?x=1 HTTP/1.1\r\n" + fields + "\r\n";
  };
  const Case cases[] = {
      {"localhost", with_host("Host: localhost:47123\r\n"), "/callback?x=1"},
      {"letter case and spaces", with_host("host:  LocalHost:47123 \r\n"), "/callback?x=1"},
      {"IPv4", with_host("Accept: */*\r\nHost: 127.0.0.1:47123\r\n"), "/callback?x=1"},
      {"IPv6", with_host("Host: [::1]:47123\r\n"), "/callback?x=1"},
      {"without the port", with_host("Host: localhost\r\n"), "/callback?x=1"},
      {"another site", with_host("Host: attacker.example:47123\r\n"), std::nullopt},
      {"a name ending in localhost", with_host("Host: evil-localhost:47123\r\n"), std::nullopt},
      {"a loopback name of another port", with_host("Host: localhost:8080\r\n"), std::nullopt},
      {"an empty port", with_host("Host: localhost:\r\n"), std::nullopt},
      {"another IPv4 address", with_host("Host: 127.0.0.2:47123\r\n"), std::nullopt},
      {"no Host", with_host("Accept: */*\r\n"), std::nullopt},
      {"two Hosts", with_host("Host: localhost:47123\r\nHost: attacker.example\r\n"), std::nullopt},
      {"an empty Host", with_host("Host:\r\n"), std::nullopt},
      {"no version", "GET /callback\r\nHost: localhost\r\n\r\n", std::nullopt},
      {"no target", "GET  HTTP/1.1\r\nHost: localhost\r\n\r\n", std::nullopt},
      {"garbage", "GARBAGE\r\n\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScreenedRequest screened = screen_request(c.head);
    EXPECT_EQ(screened.target, c.target);
    if (!c.target) {
      EXPECT_EQ(screened.refusal.status, 400);
    }
  }
}

// ---- the listener during a running sign-in

// One board with a tray, a fake product server and the sign-in thread under the test's control.
class SignInListening : public ::testing::Test {
 protected:
  void SetUp() override {
    // Another run on this machine may hold the port for a moment; never share it.
    const auto until = std::chrono::steady_clock::now() + 30s;
    // Waits up to 30 seconds for the port, then gives up with a message that names it.
    while (!port_is_free() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(port_is_free()) << "port " << SIGN_IN_PORT << " is held by another program";
    Store store;
    store.deviceId = "desk-listen1";
    board = std::make_unique<BoardHarness>(std::move(store));
    platform::TrayHandlers handlers;
    handlers.menu = [](const std::string&) {};
    // The sign-in runs against a board with a tray, as in the program; the menu handler does
    // nothing because no test here uses the menu.
    board->fake.create("main", "icon.png", "before", {}, false, handlers);
    // Drops what the preparation recorded, so that toasts, opened addresses and events come from
    // the sign-in alone.
    board->forget_effects();
    // Must be in place before start(), or the sign-in would run on a thread the test cannot join.
    set_sign_in_thread_starter(start_joinable);
    // Points the sign-in's server calls at the fake server of this test.
    config.apiBase = server.base();
  }

  void TearDown() override {
    // A test that failed half-way must not leave a sign-in waiting for 300 s.
    if (board && board->shared().signingIn.load() && !board->fake.openedUrls.empty())
      http_get("/token?state=" + expected_state() + "&error=teardown");
    // Joined while board and server still exist, since the thread works with both. The request
    // above ends a sign-in that is still waiting; board may be null if SetUp stopped early, and
    // openedUrls must not be empty because expected_state() takes its last entry.
    join_sign_in_threads();
    set_sign_in_thread_starter(nullptr);
  }

  // The state is read back from the address that was opened in the browser, just as Google would
  // return it. Needs a successful start() first.
  std::string expected_state() const {
    const std::string& url = board->fake.openedUrls.back();
    return query_param(url.substr(url.find('?') + 1), "state").value_or("");
  }

  // Returns an empty string when the sign-in is under way, otherwise the error text for the user.
  std::string start(bool reauth = false) { return start_sign_in(board->app, reauth, config); }

  // A toast's payload is a JSON string, so it is parsed to lose its quotes and escapes.
  std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (const auto& e : board->fake.events_named("toast"))
      out.push_back(json::parse(e.json).get<std::string>());
    return out;
  }

  // Call it after join_sign_in_threads(); before that the thread may still be at work and hold the
  // port. The last state sent must say so too, since that is what the page shows.
  void expect_ended() {
    EXPECT_FALSE(board->shared().signingIn.load());
    EXPECT_FALSE(board->shared().pinResetPending.load());
    const auto states = board->states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back()["signingIn"], false);
    EXPECT_TRUE(port_is_free());
  }

  // Ends the sign-in as a cancel at Google does, and checks that it ended so.
  void cancel_and_expect_ended(const char* toast = "Google sign-in was cancelled.") {
    EXPECT_EQ(http_get("/token?state=" + expected_state() + "&error=access_denied").body, "error");
    join_sign_in_threads();
    EXPECT_EQ(toasts(), std::vector<std::string>{toast});
    // A cancelled sign-in has no token to exchange, so the product's server is not contacted at
    // all.
    EXPECT_TRUE(server.requests().empty());
    expect_ended();
  }

  FakeServer server;
  SignInConfig config;
  std::unique_ptr<BoardHarness> board;
};

TEST_F(SignInListening, AnswersTheRoutesOnEveryLoopbackAddressAndEndsWithTheProductsToken) {
  // Prepared before the start, as the sign-in thread calls it on its own once it has the Google
  // token.
  server.answer(
      "POST", std::string(test::API_PATH) + "/v1/auth/google",
      FakeResponse(200, R"({"accessToken":"product-token","account":{"email":"a@b.c"}})"));
  ASSERT_EQ(start(), "");
  ASSERT_EQ(board->fake.openedUrls.size(), 1u);
  const std::string state = expected_state();
  // Also makes substr(0, 23) below a state that is exactly one character short.
  ASSERT_EQ(state.size(), 24u);
  const bool v6 = test::ipv6_loopback_available();

  struct Case {
    std::string method;
    std::string target;
    std::string host;
    int status;
    std::string contentType;
    std::string body;
  };
  const std::string page(SIGN_IN_PAGE);
  const std::string html = "text/html; charset=utf-8";
  const std::string plain = "text/plain; charset=UTF-8";
  const std::string local = "localhost:47123";
  // None of these requests may end the sign-in, which is why one sign-in serves the whole table
  // over both address families. The row with the right state and error=x would end it if its
  // foreign Host got as far as the routes.
  const std::vector<Case> cases = {
      {"GET", "/callback?ignored=1", local, 200, html, page},
      {"GET", "/callback", "127.0.0.1:47123", 200, html, page},
      {"GET", "/callback", "[::1]:47123", 200, html, page},
      {"POST", "/callback", local, 200, html, page},  // the method is not looked at
      {"GET", "/callback/", local, 404, "", ""},
      {"GET", "/favicon.ico", local, 404, "", ""},
      {"GET", "/token", local, 400, plain, "bad state"},
      {"GET", "/token?state=" + state.substr(0, 23), local, 400, plain, "bad state"},
      {"GET", "/token?state=" + state + "&id_token=", local, 400, plain, "missing"},
      // Refused before the routes: a page of another site, rebound to this address.
      {"GET", "/token?state=" + state + "&error=x", "attacker.example:47123", 400, "", ""},
      {"GET", "/callback", "localhost:8080", 400, "", ""},
  };
  for (const bool over_v6 : {false, true}) {
    // Without IPv6 on the machine the second round is left out.
    if (over_v6 && !v6) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE((over_v6 ? "[::1] " : "127.0.0.1 ") + c.method + " " + c.target + " " + c.host);
      // Sent as raw bytes so that the Host header is exactly the row's, whatever address the
      // connection uses.
      const HttpReply r =
          test::exchange_bytes(c.method + " " + c.target + " HTTP/1.1\r\nHost: " + c.host +
                                   "\r\nConnection: close\r\n\r\n",
                               over_v6);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.contentType, c.contentType);
      EXPECT_EQ(r.body, c.body);
      // Expected for empty bodies as well, then as "0".
      EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size()));
      // The extra headers belong to the page; other answers must not carry them, and a missing
      // header reads as an empty string.
      for (const auto& [name, value] : kPageHeaders)
        EXPECT_EQ(r.header(name), c.body == page ? value : "") << name;
      // Checked after each request, so a row that ends the sign-in is found at once.
      EXPECT_TRUE(board->shared().signingIn.load());
    }
  }

  // The token arrives over IPv6 where there is one, which shows that a request on either address
  // can complete the sign-in.
  const HttpReply r =
      test::exchange_bytes("GET /token?state=" + state + "&id_token=" + kIdToken +
                               " HTTP/1.1\r\nHost: localhost:47123\r\nConnection: close\r\n\r\n",
                           v6);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  // Waits until the sign-in is finished, so the store copied next is final.
  join_sign_in_threads();
  const Store s = board->store_copy();
  // The product's own token is stored, not the Google token that was sent in.
  EXPECT_EQ(s.token, "product-token");
  EXPECT_EQ(s.email, "a@b.c");
  EXPECT_EQ(toasts(), std::vector<std::string>{"Signed in. Clipboard sync is on."});
  expect_ended();
}

TEST_F(SignInListening, APortHeldByAnotherSocketOnEitherAddressGivesTheBusyText) {
  // reuseAddress and listening vary how the port is held: a socket that is merely bound blocks it
  // just as one that listens.
  struct Holder {
    const char* name;
    HoldAddress address;
    bool reuseAddress;
    bool listening;
  };
  // The listener needs both loopback addresses, so a holder on one of them is enough to make the
  // sign-in fail, also when it holds the wildcard address.
  const Holder holders[] = {
      {"127.0.0.1, listening", HoldAddress::Loopback4, false, true},
      {"127.0.0.1, bound only", HoldAddress::Loopback4, false, false},
      {"any IPv4 address, listening", HoldAddress::Any4, false, true},
      {"127.0.0.1 with SO_REUSEADDR, listening", HoldAddress::Loopback4, true, true},
      {"[::1], listening", HoldAddress::Loopback6, false, true},
      {"[::1], bound only", HoldAddress::Loopback6, false, false},
      {"any IPv6 address, listening", HoldAddress::Any6, false, true},
  };
  const bool v6 = test::ipv6_loopback_available();
  for (const Holder& h : holders) {
    SCOPED_TRACE(h.name);
    const bool over_v6 = h.address == HoldAddress::Loopback6 || h.address == HoldAddress::Any6;
    if (over_v6 && !v6) continue;  // this machine has no IPv6: nobody can hold it
    const test::ClientSocket holder =
        test::hold_sign_in_port(h.address, h.reuseAddress, h.listening);
    ASSERT_NE(holder, test::NO_CLIENT);
    // The busy text is the same for a first sign-in and for a renewed one, and neither may leave
    // signingIn set.
    for (bool reauth : {false, true}) {
      EXPECT_EQ(start(reauth),
                "Port 47123 is busy. Close other Quillboard sign-in windows and try again.");
      EXPECT_FALSE(board->shared().signingIn.load());
    }
    test::close_client(holder);
    EXPECT_TRUE(port_is_free());  // the half bound before the busy one was let go
  }
  // The port is taken before the browser is opened: with it busy, no address was opened and the
  // page was told nothing.
  EXPECT_TRUE(board->fake.openedUrls.empty());
  EXPECT_TRUE(board->fake.events().empty());
}

TEST_F(SignInListening, NoOtherSocketCanShareThePortWhileTheListenerHoldsIt) {
  // Opened without a sign-in, as just the socket's hold on the port matters here.
  auto listener = open_sign_in_listener();
  ASSERT_TRUE(listener);
  const bool v6 = test::ipv6_loopback_available();
  for (const HoldAddress address : {HoldAddress::Loopback4, HoldAddress::Loopback6}) {
    if (address == HoldAddress::Loopback6 && !v6) continue;
    // Both ways are tried because on Windows SO_REUSEADDR can let a second socket bind a port in
    // use unless its holder asked for exclusive use.
    for (const bool reuse : {false, true}) {
      SCOPED_TRACE(std::string(address == HoldAddress::Loopback4 ? "127.0.0.1" : "[::1]") +
                   (reuse ? " with SO_REUSEADDR" : " plain"));
      const test::ClientSocket other = test::hold_sign_in_port(address, reuse, true);
      EXPECT_EQ(other, test::NO_CLIENT);
      // If the hold did succeed, let it go, so that one failed expectation does not spoil the
      // checks that follow.
      if (other != test::NO_CLIENT) test::close_client(other);
    }
  }
  // A second listener in the same process is turned down as well.
  EXPECT_FALSE(open_sign_in_listener());
  close_sign_in_listener(*listener);
  EXPECT_TRUE(port_is_free());  // closing frees the port at once, connections or not
}

TEST_F(SignInListening, ClientsThatSendNothingDoNotHoldUpTheBrowser) {
  ASSERT_EQ(start(), "");
  // More silent clients than the listener holds at once: the oldest give way.
  std::vector<test::ClientSocket> silent;
  for (int i = 0; i < 100; ++i) {
    const test::ClientSocket s = test::connect_sign_in_port();
    ASSERT_NE(s, test::NO_CLIENT);
    silent.push_back(s);
  }
  // The clock starts after the 100 connections are made, so the limits below measure the listener
  // and not the connecting.
  const auto before = std::chrono::steady_clock::now();
  const HttpReply page = http_get("/callback");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, SIGN_IN_PAGE);
  // Well inside the silent connections' own deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);

  // Each silent client is let go, by a reset when it gave way or at its deadline
  // with 408, and none was handed to the sign-in.
  int timed_out = 0;
  for (const test::ClientSocket s : silent) {
    const HttpReply late = test::read_reply(s);
    test::close_client(s);
    // Status 0 means that the connection ended without an HTTP answer.
    EXPECT_TRUE(late.status == 0 || late.status == 408) << late.status;
    timed_out += late.status == 408;
  }
  // At least one client must have been kept until its deadline; if all were reset, the 408 path
  // would go untested.
  EXPECT_GT(timed_out, 0);
  // The deadlines run side by side, so waiting for 100 clients in turn takes about as long as
  // waiting for one.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 15s);
  EXPECT_TRUE(board->shared().signingIn.load());
  cancel_and_expect_ended();
}

TEST_F(SignInListening, AnOversizedRequestIsRefusedUnread) {
  ASSERT_EQ(start(), "");
  // Carries the right state and a token, so a refused request that was read after all would end
  // the sign-in and show.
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
      {"a head of 4 MB", 4 << 20, 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The served row needs a wrong state; with the right one it would complete the sign-in and the
    // later rows would have nothing to talk to.
    const std::string target = c.status == 400 ? "/token?state=wrong" : token;
    const HttpReply r = http_get(target, "GET", "X-Pad: " + std::string(c.padding, 'a') + "\r\n");
    // Beyond DRAIN_CAP a missing answer is accepted too: closing a socket with unread bytes can
    // reset the connection and lose the 431 before the client reads it.
    EXPECT_TRUE(r.status == c.status || (c.padding > DRAIN_CAP && r.status == 0)) << r.status;
    EXPECT_TRUE(board->shared().signingIn.load());  // the token in a refused request is not taken
  }
  // After all the refusals the same sign-in still answers and can be ended in the normal way. An
  // error other than access_denied gives the "failed" toast, and no token went to the server.
  EXPECT_EQ(http_get("/token?state=" + expected_state() + "&error=x").body, "error");
  join_sign_in_threads();
  EXPECT_EQ(toasts(), std::vector<std::string>{"Google sign-in failed."});
  EXPECT_TRUE(server.requests().empty());
  expect_ended();
}

}  // namespace
}  // namespace qb
