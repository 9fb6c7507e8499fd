/*
 * Runs one browser sign-in from the click to the stored token. start_sign_in claims the signingIn
 * flag, binds the listener, opens the browser and leaves the rest to a second thread running
 * run_google_sign_in. That thread takes requests from the listener's queue, lets
 * answer_sign_in_request decide each one, closes the listener and trades the id token for the
 * product's token. The ending is either a normal sign-in or a PIN reset, chosen by
 * pinResetPending. Store fields are touched only under storeLock, which is never held during the
 * network call.
 */
#include "account/sign_in.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "account/sign_in_listener.h"
#include "account/sync_status.h"
#include "base/fatal.h"
#include "base/threads.h"
#include "base/utf8.h"
#include "board/app.h"
#include "board/clip_rules.h"
#include "board/crypto.h"
#include "board/json_write.h"
#include "board/payload.h"
#include "board/shared.h"
#include "board/store.h"
#include "desktop/board_window.h"
#include "desktop/tray.h"

namespace qb {

// The id token comes back in the address's fragment, which browsers do not send to a server, so
// the script sends it on as the query of "/token". replaceState then removes it from the address
// bar; it must come after fetch, which reads location.hash. The script's "ok" has to match the
// body answer_sign_in_request sends.
const std::string_view SIGN_IN_PAGE = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Quillboard Desktop</title><style>
html,body{margin:0;height:100%}
body{display:flex;align-items:center;justify-content:center;
font:17px/1.5 "Segoe UI",system-ui,sans-serif;color:#eef2ff;
background:radial-gradient(circle at 20% 20%,#6d28d9,transparent 45%),
radial-gradient(circle at 80% 70%,#0e7490,transparent 45%),#0b1020}
.card{padding:32px 40px;border-radius:20px;background:rgba(255,255,255,.08);
border:1px solid rgba(255,255,255,.18);backdrop-filter:blur(18px);text-align:center;max-width:420px}
h1{font-size:22px;margin:0 0 8px}p{margin:0}</style></head><body><div class="card">
<h1 id="h">Signing in…</h1><p id="p">Please wait a moment.</p></div><script>
var h=document.getElementById("h"),p=document.getElementById("p");
function end(a,b){h.textContent=a;if(b)p.textContent=b}
fetch("/token?"+location.hash.slice(1)).then(r=>r.text()).then(function(t){
if(t=="ok")end("Signed in to Quillboard Desktop","You can close this tab and go back to Quillboard.");
else end("Sign-in did not finish","Close this tab and try again from Quillboard.")
},function(){end("Sign-in did not finish")});
history.replaceState(null,"","/callback");</script></body></html>)html";

namespace {

// The SHA-256 source of the text between open and close, as a policy names it.
std::string inline_hash(std::string_view open, std::string_view close) {
  // The browser hashes exactly the text between the tags, line breaks included, so neither tag may
  // be part of it. Because the hash is taken from the page itself, an edit to the script or style
  // needs no change here.
  const std::size_t from = SIGN_IN_PAGE.find(open) + open.size();
  const std::string_view text = SIGN_IN_PAGE.substr(from, SIGN_IN_PAGE.find(close) - from);
  unsigned char digest[32];
  if (!sha256(text, digest)) fatal("SHA-256 is not available");
  std::string out = "'sha256-";
  append_base64(out, std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  return out + "'";
}

}  // namespace

std::string sign_in_page_policy() {
  // Built on the first call and reused, since the page never changes while the program runs.
  static const std::string policy = "default-src 'none'; script-src " +
                                    inline_hash("<script>", "</script>") + "; style-src " +
                                    inline_hash("<style>", "</style>") + "; connect-src 'self'";
  return policy;
}

namespace {

constexpr const char* TEXT_PLAIN = "text/plain; charset=UTF-8";
constexpr const char* TEXT_HTML = "text/html; charset=utf-8";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits stays as it is; "+" stays "+".
std::string percent_decode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Needs the "%" and two more characters. i is below size, so the subtraction cannot wrap.
    if (value[i] == '%' && value.size() - i >= 3) {
      const int hi = hex_value(value[i + 1]);
      const int lo = hex_value(value[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, the byte "/".
        out.push_back(static_cast<char>(hi * 16 + lo));
        // With the loop's own step this passes all three characters. Decoded bytes are not looked
        // at again: "%2541" becomes "%41", not "A".
        i += 2;
        continue;
      }
    }
    out.push_back(value[i]);
  }
  return out;
}

}  // namespace

// The key is compared as sent, without decoding. "state=" yields an empty string, while a bare
// "state" is passed over, so callers that need a value must check for empty.
std::optional<std::string> query_param(std::string_view query, std::string_view key) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = query.find('&', start);
    // In "state=ab&id_token=x" the first "&" is at 8: the first piece is "state=ab" and the next
    // search starts at 9.
    const std::string_view piece =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    // Only the first "=" splits, so a value may contain more of them.
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == key) {
      std::string value = percent_decode(piece.substr(eq + 1));
      // A value that is not valid UTF-8 does not end the search; a later parameter of the same
      // name can still match.
      if (valid_utf8(value.data(), value.data() + value.size())) return value;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    start = amp + 1;
  }
}

std::string percent_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The worst case is three characters per byte, so the string never has to grow.
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    // Without the cast a byte from 0x80 up could be negative and index outside kHex. 0xC3 becomes
    // "%C3".
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (kept) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// state and nonce are appended unescaped, so they must consist of characters that need no encoding
// in a query.
std::string authorization_address(const SignInConfig& config, std::string_view state,
                                  std::string_view nonce) {
  std::string url = config.authEndpoint;
  url += "?client_id=" + percent_encode(config.clientId);
  url += "&redirect_uri=" + percent_encode(SIGN_IN_REDIRECT);
  // With response_type=id_token Google returns the token itself in the fragment, so there is no
  // code to exchange and no client secret involved.
  url += "&response_type=id_token&scope=" + percent_encode(SIGN_IN_SCOPE);
  url += "&state=";
  url += state;
  url += "&nonce=";
  url += nonce;
  // Shows the account chooser even when the browser is already signed in to one account, which
  // matters when a PIN reset needs a particular one.
  url += "&prompt=select_account";
  return url;
}

// ---- the routes

SignInStep answer_sign_in_request(std::string_view target, std::string_view expected_state) {
  const std::size_t mark = target.find('?');
  // Without a "?" mark is npos, and substr then yields the whole target.
  const std::string_view path = target.substr(0, mark);
  const std::string_view query =
      mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);

  SignInStep step;
  // The state cannot be checked yet: it is still in the fragment, which only the page's script can
  // read. This step leaves idToken and failure empty, so the wait goes on.
  if (path == "/callback") {
    // Not kept by the browser, not named to any other site, and running nothing
    // but its own script.
    step.answer = {200,
                   TEXT_HTML,
                   std::string(SIGN_IN_PAGE),
                   {{"Cache-Control", "no-store"},
                    {"Referrer-Policy", "no-referrer"},
                    {"Content-Security-Policy", sign_in_page_policy()}}};
    return step;
  }
  // Other requests a browser makes by itself, such as for an icon, get a 404 and do not end the
  // wait.
  if (path != "/token") {
    step.answer = {404, "", "", {}};
    return step;
  }
  // Checked before error and id_token, so a request that does not know this sign-in's state can
  // neither finish nor cancel it.
  const auto state = query_param(query, "state");
  if (!state || *state != expected_state) {
    step.answer = {400, TEXT_PLAIN, "bad state", {}};
    return step;
  }
  // An error wins over a token in the same request. The status is still 200; the page shows
  // failure for any text other than "ok".
  if (const auto error = query_param(query, "error")) {
    step.answer = {200, TEXT_PLAIN, "error", {}};
    step.failure = *error == "access_denied" ? SIGN_IN_CANCELLED : SIGN_IN_FAILED;
    return step;
  }
  auto token = query_param(query, "id_token");
  if (token && !token->empty()) {
    step.answer = {200, TEXT_PLAIN, "ok", {}};
    step.idToken = std::move(*token);
    return step;
  }
  // Neither token nor error: the browser may still send a complete request until the deadline.
  step.answer = {400, TEXT_PLAIN, "missing", {}};
  return step;
}

// ---- the flow

namespace {

void start_on_detached_thread(std::function<void()> body) { start_detached(std::move(body)); }

// A plain global without a lock, so it has to be set before a sign-in starts.
SignInThreadStarter g_thread_starter = start_on_detached_thread;

// The wait for the browser: an id token, or the failure text for the user.
struct BrowserOutcome {
  std::optional<std::string> idToken;
  std::string failure;
};

BrowserOutcome serve_until_done(LoopbackQueue& q, const std::string& expected_state,
                                std::chrono::milliseconds timeout) {
  // One deadline for the whole wait; requests that settle nothing do not extend it. It is checked
  // between polls, so the wait can run over by about one poll interval.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return {std::nullopt, SIGN_IN_TIMED_OUT};
    // Will point to an object on the listener thread's stack. hand_over keeps it alive only until
    // it is answered or the queue is closed, so it must not be used after answer_request.
    PendingRequest* request = nullptr;
    switch (next_request(q, SIGN_IN_POLL_INTERVAL, &request)) {
      case WaitOutcome::NoneYet:
        continue;
      // No further request can arrive, so the wait ends early, with the same text as a timeout.
      case WaitOutcome::ListenerFailed:
        return {std::nullopt, SIGN_IN_TIMED_OUT};
      case WaitOutcome::Request:
        break;
    }
    SignInStep step = answer_sign_in_request(request->target, expected_state);
    // A browser that went away meanwhile is the server's concern; its answer is dropped.
    answer_request(q, *request, std::move(step.answer));
    if (step.idToken) return {std::move(step.idToken), ""};
    if (step.failure) return {std::nullopt, std::move(*step.failure)};
  }
}

std::string exchange_failure_text(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::Unauthorized:
      return SIGN_IN_NOT_VERIFIED;
    case ApiError::Kind::Server:
      // The server's own message is shown to the user as it is.
      return error.message;
    case ApiError::Kind::Offline:
      break;
  }
  return SIGN_IN_OFFLINE;
}

// The forgotten-PIN ending: only the account signed in on this PC may remove the PIN.
void finish_pin_reset(App& app, const SignInAnswer& answer) {
  Shared& shared = app.shared();
  const std::string answer_email = lower_case(answer.email);
  bool same_account = false;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    Store& store = shared.store;
    same_account = !answer_email.empty() && answer_email == lower_case(store.email);
    if (same_account) {
      // The token is renewed together with the PIN's removal. Clearing the failure count and the
      // block as well means a later PIN starts fresh.
      store.token = answer.accessToken;
      store.pinHash.clear();
      store.pinSalt.clear();
      store.pinFails = 0;
      store.pinBlockedUntil = 0;
      store.settings.pinEnabled = false;
    }
  }
  // Another account's answer changes nothing: the stored token, the PIN and the lock all stay as
  // they were.
  if (!same_account) {
    show_toast(app, PIN_RESET_OTHER_ACCOUNT);
    return;
  }
  // Unlocked only once the PIN is gone from the store; the board is shown last.
  shared.locked.store(false);
  save_store(shared);
  wake_sync(shared);
  show_toast(app, PIN_RESET_DONE);
  show_board(app);
}

void finish_sign_in(App& app, const SignInAnswer& answer) {
  Shared& shared = app.shared();
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    shared.store.token = answer.accessToken;
    shared.store.email = answer.email;
    // This and tilesSyncedAt go back to zero before wake_sync, so the woken sync does not start
    // from values left by an earlier account. The PIN fields are not touched here.
    shared.store.cursor = 0;
  }
  save_store(shared);
  shared.tilesSyncedAt.store(0);
  set_sync_status(app, "Synced");
  show_toast(app, SIGN_IN_DONE);
  wake_sync(shared);
  show_board(app);
}

}  // namespace

void set_sign_in_thread_starter(SignInThreadStarter starter) {
  g_thread_starter = starter ? starter : start_on_detached_thread;
}

std::string start_sign_in(App& app, bool reauth, const SignInConfig& config) {
  Shared& shared = app.shared();
  // The exchange lets one caller through. A second one returns before it can change
  // pinResetPending for the sign-in that is running.
  if (shared.signingIn.exchange(true)) return "";
  shared.pinResetPending.store(reauth);
  // Bound before the browser opens, so the callback finds the port listening.
  std::shared_ptr<SignInListener> listener = open_sign_in_listener();
  if (!listener) {
    shared.signingIn.store(false);
    return SIGN_IN_PORT_BUSY;
  }
  std::string state = random_string(SIGN_IN_STATE_LENGTH);
  const std::string nonce = random_string(SIGN_IN_STATE_LENGTH);
  if (!app.os.opener.open_url(authorization_address(config, state, nonce))) {
    // Closing returns only after the sockets are gone, so the port is free by the time signingIn
    // allows another try.
    close_sign_in_listener(*listener);
    shared.signingIn.store(false);
    return SIGN_IN_NO_BROWSER;
  }
  emit_state(app);
  // Everything is captured by value because the thread outlives this call; config may even refer
  // to the temporary made for the default argument. mutable lets the body move the captures on.
  g_thread_starter([app, listener, state = std::move(state), config]() mutable {
    run_google_sign_in(app, std::move(listener), std::move(state), std::move(config));
  });
  return "";
}

void run_google_sign_in(App app, std::shared_ptr<SignInListener> listener,
                        std::string expected_state, SignInConfig config) {
  Shared& shared = app.shared();
  BrowserOutcome browser =
      serve_until_done(listener_queue(*listener), expected_state, config.timeout);
  // Done before the token exchange, so the port is not held during a network call. It also
  // releases a listener thread still waiting in hand_over.
  close_sign_in_listener(*listener);
  listener.reset();

  if (!browser.idToken) {
    shared.signingIn.store(false);
    shared.pinResetPending.store(false);
    show_toast_owned(app, std::move(browser.failure));
  } else {
    std::string device_id;
    {
      std::lock_guard<std::mutex> hold(shared.storeLock);
      // Copied under the lock so that the request below runs without it.
      device_id = shared.store.deviceId;
    }
    const ApiResult result = api_sign_in(config.apiBase, *browser.idToken, device_id,
                                         shared.deviceName, config.timeouts);
    shared.signingIn.store(false);
    const bool reset = shared.pinResetPending.exchange(false);
    // A failed exchange leaves the store alone: an earlier sign-in and the PIN remain.
    if (!result.ok()) {
      show_toast_owned(app, exchange_failure_text(*result.error));
    } else if (reset) {
      finish_pin_reset(app, read_sign_in_answer(result.body));
    } else {
      finish_sign_in(app, read_sign_in_answer(result.body));
    }
  }
  // Reached on success and failure alike, after signingIn was cleared, so the window and tray stop
  // showing a sign-in in progress.
  emit_state(app);
  refresh_tray(app);
}

}  // namespace qb
