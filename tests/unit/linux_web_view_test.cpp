// The page's web view for real, in a child on a private X server: the bridge
// both ways, the events' queue, the view made on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/linux/web_view.h"
#include "support/host_child.h"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qb::platform {
namespace {

using nlohmann::json;
using test::Child;
using test::report;

class LinuxWebView : public test::HostInChild {};

// Script run in the page through an event's payload: the bridge's API used as
// the page uses it, each outcome reported back through a command.
constexpr const char* PAGE_PROBE = R"JS((function () {
  var q = window.quill;
  q.listen('probe', function (p) {
    q.invoke('heard', { size: p.big.length, u: p.u });
  }).then(function (unlisten) {
    q.listen('gone', function () { q.invoke('gone_heard', {}); }).then(function (stop) {
      stop();
      q.invoke('listening', { unlisten: typeof unlisten });
    });
  });
  q.invoke('echo', { a: [1, 'x'], s: 'caf\u00e9' }).then(function (v) { q.invoke('echoed', { v: v }); });
  q.invoke('fail', {}).catch(function (e) { q.invoke('failed', { e: e, type: typeof e }); });
  // Long answers take another way to the page than short ones.
  q.invoke('echo', { big: 'y\u00e9'.repeat(100000) }).then(function (v) {
    q.invoke('echoed_long', { size: v.big.length, same: v.big === 'y\u00e9'.repeat(100000) });
  });
  q.invoke('fail_long', {}).catch(function (e) { q.invoke('failed_long', { size: e.length }); });
  q.invoke('bad_long', {}).then(function (v) {
    q.invoke('bad_long_done', { size: v.length, end: v.slice(-2) });
  });
  q.invoke('nosuch', {}).catch(function (e) { q.invoke('missing', { type: typeof e }); });
  q.invoke('late', {}).then(function (v) { q.invoke('late_done', { v: v }); });
  var s = document.createElement('script');
  s.textContent = "window.quill.invoke('inline_ran', {})";
  document.head.appendChild(s);
  setTimeout(function () { q.invoke('inline_checked', {}); }, 500);
  return null;
})())JS";

TEST_F(LinuxWebView, PageBridgeAnswersCommandsAndDeliversEvents) {
  Child child;
  start(child, [] {
    HostHooks h;
    h.setup = [] {
      report("setup");
      return std::string();
    };
    h.command = [](PageCall& call) {
      static bool probed = false;
      Platform& p = host_platform();
      if (!probed) {
        probed = true;
        p.bridge.emit("probe-setup", PAGE_PROBE);
      }
      if (call.name == "echo") {
        call.reply.resolve(call.args_json);
        return true;
      }
      if (call.name == "fail") {
        call.reply.reject("nope \"quoted\"");
        return true;
      }
      if (call.name == "fail_long") {
        call.reply.reject(std::string(100000, 'e'));
        return true;
      }
      if (call.name == "bad_long") {
        // Not UTF-8 at its end (no command answers so): the bad byte shows as U+FFFD.
        call.reply.resolve("\"" + std::string(70000, 'z') + "\xff\"");
        return true;
      }
      if (call.name == "nosuch") return false;
      if (call.name == "late") {
        // Answered later from another thread, as asynchronous commands are.
        auto reply = std::make_shared<Reply>(std::move(call.reply));
        std::thread([reply] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          reply->resolve("{\"from\":\"worker\"}");
        }).detach();
        return true;
      }
      if (call.name == "listening") {
        std::string big(1 << 20, 'x');
        p.bridge.emit("gone", "null");
        // Emitted from a worker thread: the host carries it to the main thread.
        std::thread([&p, big] {
          p.bridge.emit("probe", "{\"big\":\"" + big + "\",\"u\":\"\u2028\xc3\xa9\"}");
        }).detach();
      }
      report(call.name + " " + call.args_json);
      call.reply.resolve("null");
      return true;
    };
    return h;
  });
  ASSERT_TRUE(child.wait_for("setup"));
  // Reports arrive in any order; collect every one until all are in.
  std::map<std::string, json> got;
  const std::vector<std::string> wanted = {
      "echoed", "failed",         "missing",     "listening",   "late_done",
      "heard",  "inline_checked", "echoed_long", "failed_long", "bad_long_done"};
  auto all_in = [&] {
    for (const auto& w : wanted)
      if (!got.count(w)) return false;
    return true;
  };
  while (!all_in()) {
    std::string line = child.next_line();
    ASSERT_FALSE(line.empty()) << "reports missing; got "
                               << ::testing::PrintToString(child.lines_seen);
    child.lines_seen.push_back(line);
    auto space = line.find(' ');
    got[line.substr(0, space)] = json::parse(line.substr(space + 1));
  }
  EXPECT_EQ(got["echoed"], json::parse(R"({"v":{"a":[1,"x"],"s":"café"}})"));
  EXPECT_EQ(got["failed"], json::parse(R"({"e":"nope \"quoted\"","type":"string"})"));
  EXPECT_EQ(got["echoed_long"], json::parse(R"({"size":200000,"same":true})"));
  EXPECT_EQ(got["failed_long"]["size"], 100000);
  EXPECT_EQ(got["bad_long_done"], json::parse(R"({"size":70001,"end":"z\ufffd"})"));
  EXPECT_EQ(got["missing"]["type"], "string");
  EXPECT_EQ(got["listening"]["unlisten"], "function");
  EXPECT_EQ(got["late_done"], json::parse(R"({"v":{"from":"worker"}})"));
  EXPECT_EQ(got["heard"]["size"], 1 << 20);
  EXPECT_EQ(got["heard"]["u"], "\u2028\xc3\xa9");
  // The policy blocks inline script; an unlistened event reaches no one.
  for (const auto& line : child.lines_seen) {
    EXPECT_NE(line.rfind("inline_ran", 0), 0u);
    EXPECT_NE(line.rfind("gone_heard", 0), 0u);
  }
}

// The page's listeners record every state they hear, and the page every address it
// fetches; "opened" reports them.
constexpr const char* STATE_PROBE = R"JS((function () {
  var q = window.quill;
  var heard = [];
  var fetched = [];
  var fetch = window.fetch;
  window.fetch = function (url) {
    fetched.push(String(url));
    return fetch.apply(window, arguments);
  };
  q.listen('state', function (p) { if (p && typeof p.n === 'number') heard.push(p.n); });
  q.listen('opened', function () {
    var increasing = heard.every(function (v, i) { return i === 0 || v > heard[i - 1]; });
    q.invoke('after_opened', { last: heard.length ? heard[heard.length - 1] : 0,
                               count: heard.length, increasing: increasing,
                               fetched: fetched.filter(function (u) {
                                 return u.indexOf('ipc://') === 0; }).length });
  }).then(function () { q.invoke('listening', {}); });
  return null;
})())JS";

TEST_F(LinuxWebView, StatesSentFasterThanThePageTakesThemKeepOnlyTheNewest) {
  Child child;
  start(child, [] {
    HostHooks h;
    h.command = [](PageCall& call) {
      static bool probed = false;
      Platform& p = host_platform();
      if (!probed) {
        probed = true;
        p.bridge.emit("probe-setup", STATE_PROBE);
      }
      if (call.name == "listening") {
        // A burst from a worker thread, as the clipboard watcher sends them, then "opened".
        std::thread([&p] {
          const std::string pad(512 * 1024, 'x');
          for (int n = 1; n <= 50; ++n)
            p.bridge.emit("state", "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + pad + "\"}");
          p.bridge.emit("opened", "null");
        }).detach();
      }
      if (call.name == "after_opened") report("after_opened " + call.args_json);
      call.reply.resolve("null");
      return true;
    };
    return h;
  });
  auto heard = child.wait_for("after_opened ", 30000);
  ASSERT_TRUE(heard);
  json j = json::parse(*heard);
  // The page ends on the newest state, heard before "opened", in order; the burst was
  // sent in far less time than 50 evaluations take, so most states were replaced.
  EXPECT_EQ(j["last"], 50);
  EXPECT_EQ(j["increasing"], true);
  EXPECT_LT(j["count"].get<int>(), 50);
  // Each reached the page as data fetched over the ipc: scheme, not as script.
  EXPECT_EQ(j["fetched"], j["count"]);
}

// The configured view in a window of a test's own, without the host: what a test
// host or a benchmark does to run the page in the shipped engine.
TEST_F(LinuxWebView, TheConfiguredViewRunsTheEmbeddedPageOutsideTheHost) {
  Child child;
  start_child(child, [] {
    if (!gtk_init_check(nullptr, nullptr)) std::abort();
    lx::PageHost& page = lx::page_host();
    page.csp = test::HOST_TEST_CSP;
    page.command = [](PageCall& call) {
      static bool probed = false;
      if (!probed) {
        probed = true;
        report("first " + call.name);
        lx::emit_to_page("probe", R"JS((function () {
          window.quill.invoke('probe_ran', { href: location.href, title: document.title,
                                             bridge: typeof window.quill.invoke });
          return null;
        })())JS");
      }
      if (call.name == "probe_ran") report("probe " + call.args_json);
      call.reply.resolve("null");
      return true;
    };
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    WebKitWebView* view = lx::make_web_view();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    lx::load_page(view);
    gtk_main();
  });
  // The page's own start asks its host for something: the bridge carries it.
  ASSERT_TRUE(child.wait_for("first ", 30000));
  auto probe = child.wait_for("probe ");
  ASSERT_TRUE(probe);
  EXPECT_EQ(json::parse(*probe),
            json::parse(R"({"href":"quill://app/index.html","title":"Quillboard Desktop",
                            "bridge":"function"})"));
}

}  // namespace
}  // namespace qb::platform
