// The page's calls and their answers, as the bridge script (web/bridge.js) sends
// and expects them, whatever engine carries them: a call is a command name, its
// arguments as JSON text and the call's number; an answer is {"ok":true,"value":V}
// or {"ok":false,"error":"text"}. Events reach the page's listeners through a
// script that dispatches them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace qb::common {

// A call as it came from the page, before it is checked.
struct CallMessage {
  std::optional<std::string> cmd;
  std::optional<std::string> args;  // JSON text of the argument object
  std::int32_t call = 0;            // the page's number for the call; 0 when missing
};

// The call out of a message posted as JSON text ({"cmd":..,"args":"..","call":N}),
// for engines whose channel carries text only. Anything else gives empty fields.
CallMessage parse_call_message(std::string_view json_text);

// Hands the call to the command handler with its reply. A call without a name or
// whose arguments are not a JSON object, and one no command takes, are rejected here.
void deliver_call(const std::function<bool(platform::PageCall&)>& handler, CallMessage message,
                  platform::Reply reply);

// The answer the bridge reads: payload is JSON text when ok (written around in its
// own buffer), else the rejection's text.
std::string answer_text(bool ok, std::string payload);

// Answers longer than this are better sent as the argument of a function call
// than as the channel's reply (see the web view of each host).
inline constexpr std::size_t LONG_ANSWER = 64 * 1024;

// A script that hands an answer to the call numbered call, for channels without a
// reply of their own. The answer text is JSON, and so valid script: it goes in as is.
std::string answer_script(std::int32_t call, std::string answer);

// A script that hands an event with its JSON payload to the page's listeners,
// written around the payload in its own buffer.
std::string event_script(std::string_view event, std::string json_text);

}  // namespace qb::common
