// The page bridge over the web view: the page posts {cmd, args, call} as JSON text
// through window.__quillPost; answers come back through window.__quillAnswer and
// events through window.__quillDispatch, each run as a script on the main thread.
#include <nlohmann/json.hpp>

#include "platform/windows/win.h"

namespace qb::win {

namespace {

std::string reply_text(bool ok, std::string payload) {
  // The answer is JSON text already; a rejection's text becomes a JSON string.
  if (ok) return "{\"ok\":true,\"value\":" + payload + "}";
  return "{\"ok\":false,\"error\":" +
         nlohmann::json(payload).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "}";
}

}  // namespace

void WinBridge::set_command_handler(std::function<bool(PageCall&)> handler) {
  loop_.call_on_main([&] { command_ = std::move(handler); });
}

void WinBridge::on_page_message(const std::string& message) {
  nlohmann::json m = nlohmann::json::parse(message, nullptr, false);
  const long long call_id = m.is_object() && m.contains("call") && m["call"].is_number_integer()
                                ? m["call"].get<long long>()
                                : 0;
  PageCall call;
  WinLoop& loop = loop_;
  WinWindow& window = window_;
  call.reply = platform::Reply([&loop, &window, call_id](bool ok, std::string payload) {
    auto script = std::make_shared<std::string>(
        "window.__quillAnswer && window.__quillAnswer(" + std::to_string(call_id) + "," +
        nlohmann::json(reply_text(ok, std::move(payload)))
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
        ");");
    loop.post([&window, script] {
      if (window.view()) window.view()->run_script(*script);
    });
  });
  const bool well_formed = m.is_object() && m.contains("cmd") && m["cmd"].is_string() &&
                           m.contains("args") && m["args"].is_string();
  nlohmann::json args = well_formed
                            ? nlohmann::json::parse(m["args"].get<std::string>(), nullptr, false)
                            : nlohmann::json(nlohmann::json::value_t::discarded);
  if (!well_formed || args.is_discarded() || !args.is_object()) {
    call.reply.reject("invalid args: expected a command name and an argument object");
    return;
  }
  call.name = m["cmd"].get<std::string>();
  call.args_json = m["args"].get<std::string>();
  const bool taken = command_ && command_(call);
  if (!taken && !call.reply.answered()) call.reply.reject("command " + call.name + " not found");
}

bool WinBridge::emit(const std::string& event, std::string json_text) {
  std::string script = std::move(json_text);
  script.insert(
      0, "window.__quillDispatch && window.__quillDispatch(" + nlohmann::json(event).dump() + ",");
  script += ");";
  auto shared = std::make_shared<std::string>(std::move(script));
  WinWindow& window = window_;
  loop_.post([&window, shared] {
    if (window.view()) window.view()->run_script(*shared);
  });
  return true;
}

}  // namespace qb::win
