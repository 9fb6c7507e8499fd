// The web view of the end-to-end tests' build only (never the shipped program, where
// it would be a way to inject page calls): it records every call the host makes and
// lets a test act as the page. A test connects to 127.0.0.1 on the build's port and
//   - reads one JSON line per call of the host: {"call":"navigate","text":URL},
//     {"call":"run_script","text":...}, {"call":"start_script"|"focus"|"bounds"|
//     "transparent",...};
//   - writes a page message (a JSON line, as the page's bridge posts it), or
//     "GET <url>" for a file of the page, answered by {"call":"response",...}.
#include <winsock2.h>
// winsock2.h before windows.h, which web_view.h brings in.
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/fatal.h"
#include "platform/windows/web_view.h"

#ifndef QB_TEST_WEB_VIEW_PORT
#error "the recording web view needs QB_TEST_WEB_VIEW_PORT"
#endif

namespace qb::win {

namespace {

constexpr UINT DELIVER = WM_APP + 7;
constexpr const wchar_t* CLASS_NAME = L"QuillboardRecordingView";

std::string json_line(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

class RecordingWebView : public WebView {
 public:
  bool create(HWND parent, const WebViewHandlers& handlers) override {
    handlers_ = handlers;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = CLASS_NAME;
    RegisterClassExW(&wc);
    // Lines from the test reach the handlers on this (the main) thread, as an engine's would.
    inbox_ = CreateWindowExW(0, CLASS_NAME, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                             nullptr);
    if (!inbox_) return false;
    SetWindowLongPtrW(inbox_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    parent_ = parent;
    return listen();
  }
  void add_start_script(const std::string& script) override {
    record({{"call", "start_script"}, {"text", script}});
  }
  void navigate(const std::string& url) override { record({{"call", "navigate"}, {"text", url}}); }
  void run_script(const std::string& script, std::function<void()> done) override {
    record({{"call", "run_script"}, {"text", script}});
    if (done) done();
  }
  void set_bounds(const RECT& r) override {
    record({{"call", "bounds"},
            {"x", r.left},
            {"y", r.top},
            {"width", r.right - r.left},
            {"height", r.bottom - r.top}});
  }
  void focus() override { record({{"call", "focus"}}); }
  void set_transparent(bool on) override { record({{"call", "transparent"}, {"on", on}}); }

 private:
  static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<RecordingWebView*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (self && m == DELIVER) {
      std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lp));
      self->deliver(*line, static_cast<SOCKET>(wp));
      return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
  }

  void deliver(const std::string& line, SOCKET from) {
    if (line.rfind("GET ", 0) == 0) {
      WebResponse r;
      if (handlers_.request) r = handlers_.request(line.substr(4));
      std::string csp;
      for (const auto& [name, value] : r.headers)
        if (name == "Content-Security-Policy") csp = value;
      send_to(from, json_line({{"call", "response"},
                               {"status", r.status},
                               {"mime", r.mime},
                               {"csp", csp},
                               {"bytes", r.body.size()}}));
      return;
    }
    if (handlers_.message) handlers_.message(line);
  }

  void record(const nlohmann::json& call) {
    const std::string line = json_line(call);
    std::lock_guard<std::mutex> hold(mu_);
    history_ += line;
    for (SOCKET s : clients_) send_all(s, line);
  }

  void send_to(SOCKET s, const std::string& line) {
    std::lock_guard<std::mutex> hold(mu_);
    send_all(s, line);
  }

  static void send_all(SOCKET s, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      int n = send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  bool listen() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    SOCKET l = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (l == INVALID_SOCKET) return false;
    BOOL exclusive = TRUE;
    setsockopt(l, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(QB_TEST_WEB_VIEW_PORT);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 4) != 0) {
      closesocket(l);
      return false;
    }
    try {
      std::thread([this, l] { accept_loop(l); }).detach();
    } catch (const std::exception& e) {
      fatal(std::string("cannot start the recording web view's thread: ") + e.what());
    }
    return true;
  }

  void accept_loop(SOCKET l) {
    for (;;) {
      SOCKET c = accept(l, nullptr, nullptr);
      if (c == INVALID_SOCKET) continue;
      {
        // What happened before the test connected comes first.
        std::lock_guard<std::mutex> hold(mu_);
        send_all(c, history_);
        clients_.push_back(c);
      }
      try {
        std::thread([this, c] { read_loop(c); }).detach();
      } catch (const std::exception& e) {
        fatal(std::string("cannot start the recording web view's thread: ") + e.what());
      }
    }
  }

  void read_loop(SOCKET c) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      int n = recv(c, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        auto* copy = new std::string(std::move(line));
        if (!PostMessageW(inbox_, DELIVER, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(copy)))
          delete copy;
      }
    }
    std::lock_guard<std::mutex> hold(mu_);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), c), clients_.end());
    closesocket(c);
  }

  WebViewHandlers handlers_;
  HWND inbox_ = nullptr;
  HWND parent_ = nullptr;
  std::mutex mu_;
  std::string history_;
  std::vector<SOCKET> clients_;
};

}  // namespace

std::unique_ptr<WebView> make_web_view() { return std::make_unique<RecordingWebView>(); }

}  // namespace qb::win
