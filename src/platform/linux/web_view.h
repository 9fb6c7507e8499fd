// The page's web view: the embedded page over the quill: scheme under the page's
// security policy, the bridge (web/bridge.js and its message handler), the rules
// of navigation, permissions and the context menu, and the engine's settings.
// It needs no window of the program's: a test host or a benchmark can put the
// same configured view in a window of its own and load the same page.
// Main thread only, except emit_to_page.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "platform/common/page_events.h"
#include "platform/platform.h"

namespace qb::lx {

struct PageHost {
  std::string csp;                  // the Content-Security-Policy of every file served
  std::string page = "index.html";  // a page of the embedded files
  std::function<bool(platform::PageCall&)> command;  // every page call
  // The view the page lives in; null while none (the window is being built again).
  WebKitWebView* view = nullptr;
  common::PageEvents events;  // what still has to reach the page
  // The page's file chooser gained or lost the focus (its window's owner counts it
  // as its own).
  std::function<void(bool focused)> dialog_focus;
};
PageHost& page_host();

// A new view configured for the page, transparent where the page paints nothing;
// it becomes page_host().view. Not loaded yet: see load_page.
WebKitWebView* make_web_view();
void load_page(WebKitWebView* view);

// Adds the script that tells the host the page's language (for the engine's date
// picker) to a view's content; make_web_view does. For a host that replaces the
// view's scripts.
void add_language_watch(WebKitUserContentManager* content);

// Cancels the page's file chooser, if one is open.
void close_file_chooser();

// The view is being destroyed: nothing more is handed to it, and what was in
// flight will never be answered.
void forget_web_view();

// Sends an event with its JSON payload to the page; from any thread.
void emit_to_page(const std::string& event, std::string json_text);

// Runs drawn on the main thread once the page has taken every event sent before
// and drawn a frame after them; at once without a page. From any thread.
void when_page_drawn(std::function<void()> drawn);

// The page's root background (a CSS value; empty: none), kept across reloads.
void set_page_background(const std::string& css_value);

}  // namespace qb::lx
