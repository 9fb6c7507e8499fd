// Google sign-in in the user's browser, answered to a listener on the loopback
// interface; the id token it brings back is exchanged for the product's token.
// Started with reauth, the same flow resets a forgotten PIN.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/api.h"
#include "config/build_config.h"

namespace qb {

struct App;

inline constexpr int SIGN_IN_PORT = 47123;
// Google is told "localhost", which browsers try on 127.0.0.1 and [::1] alike: the
// listener binds both.
inline constexpr const char* SIGN_IN_REDIRECT = "http://localhost:47123/callback";
inline constexpr const char* SIGN_IN_SCOPE = "openid email profile";
inline constexpr std::size_t SIGN_IN_STATE_LENGTH = 24;
inline constexpr std::chrono::seconds SIGN_IN_TIMEOUT{300};
inline constexpr std::chrono::milliseconds SIGN_IN_POLL_INTERVAL{500};

inline constexpr const char* SIGN_IN_PORT_BUSY =
    "Port 47123 is busy. Close other Quillboard sign-in windows and try again.";
inline constexpr const char* SIGN_IN_NO_BROWSER = "Could not open your browser.";
inline constexpr const char* SIGN_IN_TIMED_OUT = "Google sign-in timed out. Please try again.";
inline constexpr const char* SIGN_IN_CANCELLED = "Google sign-in was cancelled.";
inline constexpr const char* SIGN_IN_FAILED = "Google sign-in failed.";
inline constexpr const char* SIGN_IN_NOT_VERIFIED = "Google sign-in could not be verified.";
inline constexpr const char* SIGN_IN_OFFLINE = "No internet connection. Please try again.";
inline constexpr const char* SIGN_IN_DONE = "Signed in. Clipboard sync is on.";
inline constexpr const char* PIN_RESET_DONE = "PIN removed. You can set a new one in Settings.";
inline constexpr const char* PIN_RESET_OTHER_ACCOUNT =
    "That Google account is not the one signed in on this PC.";

// The answer of "/callback": its script hands the address's fragment to "/token".
extern const std::string_view SIGN_IN_PAGE;
// The page's Content-Security-Policy: its own inline script and style, by their
// SHA-256, and requests to its own origin; nothing else.
std::string sign_in_page_policy();

// Where the sign-in goes; the program uses the built-in addresses, tests loopback ones.
struct SignInConfig {
  std::string authEndpoint = config::GOOGLE_AUTH_ENDPOINT;
  std::string clientId = config::GOOGLE_CLIENT_ID;
  std::string apiBase = config::API_BASE;
  ApiTimeouts timeouts{};
  std::chrono::milliseconds timeout = SIGN_IN_TIMEOUT;  // the wait for the browser
};

// Starts a sign-in: binds the listener, opens the browser and hands both to the
// sign-in thread. Empty text on success (also when a sign-in is already running),
// else the text for the user. Runs on the main thread; holds no lock.
std::string start_sign_in(App& app, bool reauth, const SignInConfig& config = {});

// The listener for one sign-in; closing it frees the port.
struct SignInListener;
// Null when 127.0.0.1:47123, or [::1]:47123 on a machine with IPv6, cannot be bound
// (another program holds it).
std::shared_ptr<SignInListener> open_sign_in_listener();
void close_sign_in_listener(SignInListener& listener);

// The sign-in thread's body: serves the listener until a request ends the wait or
// the deadline passes, then exchanges the id token and ends the sign-in.
void run_google_sign_in(App app, std::shared_ptr<SignInListener> listener,
                        std::string expected_state, SignInConfig config);

// The sign-in thread runs detached; tests start it themselves so they can join it.
using SignInThreadStarter = void (*)(std::function<void()> body);
void set_sign_in_thread_starter(SignInThreadStarter starter);  // null: a detached thread

// ---- the pieces, for the listener and its tests

// The percent-decoded value of the first parameter named key whose value decodes
// to valid UTF-8; none when there is no such parameter.
std::optional<std::string> query_param(std::string_view query, std::string_view key);

// Keeps A-Z a-z 0-9 - . _ ~ and writes every other byte as %XX (upper-case hex).
std::string percent_encode(std::string_view bytes);

// Google's authorization address for one sign-in.
std::string authorization_address(const SignInConfig& config, std::string_view state,
                                  std::string_view nonce);

struct LoopbackAnswer {
  int status = 200;
  std::string contentType;  // empty: no body
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beside type and length
};

// One request's answer and whether it ends the wait: with an id token, or with
// the failure text the user is shown.
struct SignInStep {
  LoopbackAnswer answer;
  std::optional<std::string> idToken;
  std::optional<std::string> failure;
};
// target: the request target as sent, path and query.
SignInStep answer_sign_in_request(std::string_view target, std::string_view expected_state);

}  // namespace qb
