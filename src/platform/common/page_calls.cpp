#include "platform/common/page_calls.h"

#include <nlohmann/json.hpp>

namespace qb::common {

using nlohmann::json;

CallMessage parse_call_message(std::string_view json_text) {
  CallMessage m;
  json j = json::parse(json_text, nullptr, false);
  if (!j.is_object()) return m;
  if (auto it = j.find("cmd"); it != j.end() && it->is_string()) m.cmd = it->get<std::string>();
  if (auto it = j.find("args"); it != j.end() && it->is_string()) m.args = it->get<std::string>();
  if (auto it = j.find("call"); it != j.end() && it->is_number_integer()) {
    const auto n = it->get<std::int64_t>();
    if (n > 0 && n <= INT32_MAX) m.call = static_cast<std::int32_t>(n);
  }
  return m;
}

void deliver_call(const std::function<bool(platform::PageCall&)>& handler, CallMessage message,
                  platform::Reply reply) {
  platform::PageCall call;
  call.reply = std::move(reply);
  const bool object_args = message.args && json::parse(*message.args, nullptr, false).is_object();
  if (!message.cmd || !object_args) {
    call.reply.reject("invalid args: expected a command name and an argument object");
    return;
  }
  call.name = std::move(*message.cmd);
  call.args_json = std::move(*message.args);
  const bool taken = handler && handler(call);
  if (!taken && !call.reply.answered()) call.reply.reject("command " + call.name + " not found");
}

std::string answer_text(bool ok, std::string payload) {
  if (ok) {
    payload.insert(0, "{\"ok\":true,\"value\":");
    payload += "}";
    return payload;
  }
  return "{\"ok\":false,\"error\":" +
         json(payload).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

std::string answer_script(std::int32_t call, std::string answer) {
  answer.insert(0, "window.__quillAnswer && window.__quillAnswer(" + std::to_string(call) + ",");
  answer += ");";
  return answer;
}

std::string event_script(std::string_view event, std::string json_text) {
  json_text.insert(0, "window.__quillDispatch && window.__quillDispatch(" +
                          json(std::string(event)).dump() + ",");
  json_text += ");";
  return json_text;
}

}  // namespace qb::common
