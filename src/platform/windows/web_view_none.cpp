// The shipped program's web view while no engine adapter is built in: it loads
// nothing and answers nothing, so the program runs in the tray (clipboard history,
// shortcut, sync, updates) with an empty board window.
#include "platform/windows/web_view.h"

namespace qb::win {

namespace {

class NoWebView : public WebView {
 public:
  bool create(HWND, const WebViewHandlers&) override { return true; }
  void add_start_script(const std::string&) override {}
  void navigate(const std::string&) override {}
  void run_script(const std::string&, std::function<void()> done) override {
    if (done) done();  // nothing will run it: nothing waits for it either
  }
  void set_bounds(const RECT&) override {}
  void focus() override {}
  void set_transparent(bool) override {}
};

}  // namespace

std::unique_ptr<WebView> make_web_view() { return std::make_unique<NoWebView>(); }

}  // namespace qb::win
