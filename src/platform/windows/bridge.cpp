// The page bridge over the web view: the page posts {cmd, args, call} as JSON text;
// answers go back through __quillAnswer and events through __quillDispatch, each a
// script run on the main thread. A state waiting to go is replaced by a newer one,
// and one state at a time is on its way (the shared page-event queue).
#include "platform/common/page_calls.h"
#include "platform/windows/win.h"

namespace qb::win {

namespace {

// The page draws only the newest of these.
constexpr const char* LATEST_ONLY_EVENT = "state";

}  // namespace

void WinBridge::set_command_handler(std::function<bool(PageCall&)> handler) {
  loop_.call_on_main([&] { command_ = std::move(handler); });
}

void WinBridge::on_page_message(const std::string& message) {
  common::CallMessage call = common::parse_call_message(message);
  const std::int32_t id = call.call;
  WinLoop& loop = loop_;
  WinWindow& window = window_;
  platform::Reply reply([&loop, &window, id](bool ok, std::string payload) {
    auto script = std::make_shared<std::string>(
        common::answer_script(id, common::answer_text(ok, std::move(payload))));
    loop.post([&window, script] {
      if (window.view()) window.view()->run_script(*script, nullptr);
    });
  });
  common::deliver_call(command_, std::move(call), std::move(reply));
}

bool WinBridge::emit(const std::string& event, std::string json_text) {
  if (events_.push(event == LATEST_ONLY_EVENT, common::event_script(event, std::move(json_text))))
    loop_.post([this] { hand_to_page(); });
  return true;
}

void WinBridge::when_drawn(std::function<void()> done) {
  if (events_.push_frame_wait(std::move(done))) loop_.post([this] { hand_to_page(); });
}

void WinBridge::page_reloaded() { events_.forget_in_flight(); }

void WinBridge::hand_to_page() {
  for (;;) {
    std::vector<common::PageEvents::Item> items = events_.take();
    if (items.empty()) return;
    for (common::PageEvents::Item& item : items) {
      // The web view draws nothing of its own here: a wait for its frame ends at once,
      // after the events before it.
      if (item.drawn) {
        item.drawn();
        continue;
      }
      WebView* view = window_.view();
      const std::uint64_t state = item.state;
      if (!view) {
        events_.evaluated(state);  // no page to hear it
        continue;
      }
      // A state's end lets the next one go; other events need none.
      std::function<void()> done;
      if (state)
        done = [this, state] {
          events_.evaluated(state);
          loop_.post([this] { hand_to_page(); });
        };
      view->run_script(item.script, std::move(done));
    }
  }
}

}  // namespace qb::win
