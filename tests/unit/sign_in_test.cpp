// The Google sign-in on Linux: lower-casing, the start-up failures, both endings
// through the real listener and a fake exchange, the page's policy, and the
// listener against another local account. The routes and the listener's rules
// that both systems share are tested in sign_in_listener_test.cpp.
// Every test here binds the fixed port; ctest runs them under one resource lock,
// which is why they stay in one file although it is long.
#include "account/sign_in.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "account/sign_in_listener.h"
#include "board/payload.h"
#include "board/shared.h"
#include "config/build_config.h"
#include "support/board_harness.h"
#include "support/fake_server.h"
#include "support/loopback_client.h"

namespace qb {
namespace {

// The fixed sign-in port, in a network of this process's own where the system allows:
// other runs on the machine can then neither hold it nor be refused it by these tests.
[[maybe_unused]] const bool kOwnLoopback = test::use_own_loopback();

using namespace std::chrono_literals;
using namespace std::string_literals;
using nlohmann::json;
using test::Answer;
using test::BoardHarness;
using test::FakeResponse;
using test::FakeServer;
using test::http_get;
using test::HttpReply;

const std::string kExchange = std::string(test::API_PATH) + "/v1/auth/google";
const char* kIdToken = "eyJhbGciOiJSUzI1NiJ9.ZZ-id-token-ZZ.sig";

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

// ---- starting

TEST_F(SignIn, OpensTheBrowserOnceAndASecondStartChangesNothing) {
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

  // The routes themselves are the listener's tests' (sign_in_listener_test.cpp).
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
  const test::ClientSocket silent = test::connect_sign_in_port();
  ASSERT_NE(silent, test::NO_CLIENT);

  const HttpReply no_query = http_get("/token");
  EXPECT_EQ(no_query.status, 400);
  EXPECT_EQ(no_query.body, "bad state");

  const HttpReply huge = http_get("/token?state=" + state + "&pad=" + std::string(100'000, 'x'));
  EXPECT_NE(huge.status, 200);  // too long to be a sign-in; refused without ending it

  const HttpReply not_utf8 = http_get("/token?state=" + state + "&id_token=\xFF\xFE\x80");
  EXPECT_EQ(not_utf8.status, 400);
  EXPECT_EQ(not_utf8.body, "missing");
  EXPECT_NE(http_get("/\xC3\x28\xA0?\xFF").status, 0);

  test::exchange_bytes("GARBAGE\r\n\r\n");
  test::exchange_bytes("GET /token?state=\0\0 HTTP/1.1\r\nHost: localhost\r\n\r\n"s);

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
  test::close_client(silent);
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

// ---- the page's policy

// The hash of one inline block as a policy writes it, computed here independently.
std::string policy_hash(std::string_view page, std::string_view open, std::string_view close) {
  const std::size_t from = page.find(open) + open.size();
  const std::string_view text = page.substr(from, page.find(close) - from);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char base64[64];
  const int n = EVP_EncodeBlock(base64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(n)) +
         "'";
}

TEST(SignInPagePolicy, AllowsExactlyThePagesOwnScriptStyleAndFetch) {
  EXPECT_EQ(sign_in_page_policy(),
            "default-src 'none'; script-src " + policy_hash(SIGN_IN_PAGE, "<script>", "</script>") +
                "; style-src " + policy_hash(SIGN_IN_PAGE, "<style>", "</style>") +
                "; connect-src 'self'");
  // One block of each: a second one would run unlisted, or not at all.
  const std::string page(SIGN_IN_PAGE);
  for (const char* tag : {"<script", "<style"})
    EXPECT_EQ(page.find(tag, page.find(tag) + 1), std::string::npos) << tag;
  EXPECT_EQ(page.find(" style="), std::string::npos);
  EXPECT_EQ(page.find(" on"), std::string::npos);  // no inline handlers
}

// ---- another local account against the listener

// A program of the tests, run as uid 65534; none when that cannot be done here.
struct OtherUser {
  pid_t pid = -1;
  int input = -1;   // closing it ends the program
  int output = -1;  // its lines
};

std::string peer_path() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "loopback_peer").string();
}

// Reads one line, waiting at most 10 s.
std::string read_line(int fd) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + 10s;
  char c;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    if (read(fd, &c, 1) != 1 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

// Starts the peer program through setpriv as uid 65534, and waits for its "ready".
std::optional<OtherUser> start_other_user(std::vector<std::string> args, std::string* why) {
  if (geteuid() != 0) {
    *why = "switching to uid 65534 needs root";
    return std::nullopt;
  }
  std::vector<std::string> command = {"setpriv", "--reuid",        "65534",    "--regid",
                                      "65534",   "--clear-groups", peer_path()};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    *why = "no pipes";
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  OtherUser user;
  const int rc = posix_spawnp(&user.pid, "setpriv", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  user.input = in[1];
  user.output = out[0];
  if (rc != 0) {
    *why = "setpriv cannot be started";
    close(user.input);
    close(user.output);
    return std::nullopt;
  }
  const std::string first = read_line(user.output);
  if (first != "ready") {
    *why = "the program could not run as uid 65534 (" + first + ")";
    close(user.input);
    kill(user.pid, SIGKILL);
    waitpid(user.pid, nullptr, 0);
    close(user.output);
    return std::nullopt;
  }
  return user;
}

// Ends the program and returns what else it printed.
std::string end_other_user(OtherUser& user) {
  close(user.input);
  std::string rest;
  for (std::string line; !(line = read_line(user.output)).empty();) rest += line + "\n";
  kill(user.pid, SIGKILL);  // by its pid; it has ended by now unless it hung
  waitpid(user.pid, nullptr, 0);
  close(user.output);
  return rest;
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// The process's resident memory in KiB.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST_F(SignIn, AnotherUserOnTheIpv6LoopbackMakesThePortBusy) {
  if (!test::ipv6_loopback_available()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  std::string why;
  auto other = start_other_user({"hold6", std::to_string(SIGN_IN_PORT)}, &why);
  if (!other) GTEST_SKIP() << why;
  // The browser would take "localhost" to [::1] as readily as to 127.0.0.1.
  EXPECT_EQ(start(), "Port 47123 is busy. Close other Quillboard sign-in windows and try again.");
  EXPECT_FALSE(board->shared().signingIn.load());
  EXPECT_TRUE(board->fake.openedUrls.empty());
  end_other_user(*other);
  EXPECT_TRUE(port_is_free());
}

TEST_F(SignIn, FloodsFromAnotherUserStayBoundedAndTheSignInStillCompletes) {
  answer_exchange(FakeResponse(200, R"({"accessToken":"tok","account":{"email":"a@b.c"}})"));
  ASSERT_EQ(start(), "");
  const std::size_t descriptors_before = open_descriptors();
  const long memory_before = resident_kib();
  std::string why;
  auto other = start_other_user({"flood", std::to_string(SIGN_IN_PORT), "20"}, &why);
  if (!other) GTEST_SKIP() << why;

  // Silent connections by the thousand and endless headers, for a few seconds.
  std::size_t most_descriptors = 0;
  long most_memory = 0;
  for (int i = 0; i < 30; ++i) {
    most_descriptors = std::max(most_descriptors, open_descriptors());
    most_memory = std::max(most_memory, resident_kib());
    std::this_thread::sleep_for(100ms);
  }
  // The browser's requests still get through while the flood goes on.
  const std::string state = expected_state();
  HttpReply page;
  for (int tries = 0; tries < 20 && page.status != 200; ++tries) page = http_get("/callback");
  EXPECT_EQ(page.status, 200);
  HttpReply token;
  for (int tries = 0; tries < 20 && token.body != "ok"; ++tries)
    token = http_get("/token?state=" + state + "&id_token=" + kIdToken);
  EXPECT_EQ(token.body, "ok");
  most_descriptors = std::max(most_descriptors, open_descriptors());
  most_memory = std::max(most_memory, resident_kib());
  const std::string report = end_other_user(*other);
  join_sign_in_threads();

  // At most the connection cap, never the thousands the other user opened.
  EXPECT_LE(most_descriptors, descriptors_before + 40) << report;
  // A few of the capped heads at once, never the gigabytes streamed.
  EXPECT_LT(most_memory - memory_before, 32 * 1024) << report;
  EXPECT_EQ(board->store_copy().token, "tok");
  EXPECT_EQ(toasts(), std::vector<std::string>{"Signed in. Clipboard sync is on."});
  expect_ended();
}

}  // namespace
}  // namespace qb
