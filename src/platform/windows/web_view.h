// What the Windows host asks of the web engine that draws the board's page. The host
// owns the window, the bridge and the page's files; the engine only shows them. The
// shipped program links the stand-in (web_view_none.cpp), a build for the end-to-end
// tests the recording variant (web_view_recording.cpp); the engine's own adapter is a
// third file with this interface.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/page_origin.h"

namespace qb::win {

using WebResponse = common::PageResponse;

struct WebViewHandlers {
  // A message the page posted (the bridge's JSON text); main thread.
  std::function<void(const std::string& message)> message;
  // The page asked for an address; the host answers every address of the page's origin.
  std::function<WebResponse(const std::string& url)> request;
  // Whether the page may go to an address (the page's own origin only).
  std::function<bool(const std::string& url)> navigation;
  // The engine's page process ended; the page must be loaded again.
  std::function<void()> process_gone;
};

class WebView {
 public:
  virtual ~WebView() = default;
  // Makes the view as a child of parent, filling it; false when no engine is there.
  virtual bool create(HWND parent, const WebViewHandlers& handlers) = 0;
  // Runs before any script of every page (the bridge's window.quill).
  virtual void add_start_script(const std::string& script) = 0;
  virtual void navigate(const std::string& url) = 0;
  // done, when given, runs on the main thread once the page has run the script (or the
  // engine gave up on it).
  virtual void run_script(const std::string& script, std::function<void()> done) = 0;
  // In the parent's client pixels.
  virtual void set_bounds(const RECT& bounds) = 0;
  virtual void focus() = 0;
  // Where the page paints nothing, what is behind the window shows.
  virtual void set_transparent(bool transparent) = 0;
};

// The build's engine: the stand-in, or the recording variant of the test build.
std::unique_ptr<WebView> make_web_view();

}  // namespace qb::win
