// The page's calls and answers as the bridge script sends and reads them, whatever
// engine carries them.
#include "platform/common/page_calls.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qb::common {
namespace {

using nlohmann::json;
using platform::PageCall;
using platform::Reply;

// Follows a page's call from its raw message to its answer. parse_call_message reads a text into a
// CallMessage, deliver_call checks that message and runs the handler, and answer_text,
// answer_script and event_script build what goes back to the page. The delivery test hands over a
// Reply that writes each outcome into an Answer, whose count exposes a call answered twice or not
// at all.
struct Answer {
  int count = 0;
  bool ok = false;
  std::string payload;
};

// The Reply holds a reference to the Answer, so the Answer must outlive it.
Reply recording(Answer& a) {
  return Reply([&a](bool ok, std::string payload) {
    ++a.count;
    a.ok = ok;
    a.payload = std::move(payload);
  });
}

TEST(PageCalls, EachCallIsAnsweredOnceAndMalformedOrUnknownOnesAreRejected) {
  const std::string invalid = "invalid args: expected a command name and an argument object";
  // The handler takes "echo" (answers its arguments), refuses "nosuch", and both
  // answers and refuses "odd": the handler's answer stands.
  auto handler = [](PageCall& call) {
    // For "odd" this resolves with 1 while the return below is still false, so the "not found"
    // rejection must not be recorded as a second answer.
    if (call.name == "echo") call.reply.resolve(call.args_json);
    if (call.name == "odd") call.reply.resolve("1");
    return call.name == "echo";
  };
  // With "echo" as the command, a handler run on "[1]" would resolve with it, so the rejection
  // shows that arguments are checked before the handler runs.
  struct Case {
    std::optional<std::string> cmd, args;
    bool ok;
    std::string payload;
  } cases[] = {
      {"echo", R"({"a":[1,"x"]})", true, R"({"a":[1,"x"]})"},
      {"echo", "{}", true, "{}"},
      {"nosuch", "{}", false, "command nosuch not found"},
      {"odd", "{}", true, "1"},
      {std::nullopt, "{}", false, invalid},
      {"echo", std::nullopt, false, invalid},
      {"echo", "[1]", false, invalid},
      {"echo", "null", false, invalid},
      {"echo", "{bad", false, invalid},
  };
  for (const auto& c : cases) {
    Answer a;
    deliver_call(handler, CallMessage{c.cmd, c.args, 1}, recording(a));
    SCOPED_TRACE(c.cmd.value_or("<none>") + " " + c.args.value_or("<none>"));
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.payload, c.payload);
  }
  // No handler yet: every call is refused, none is lost unanswered.
  Answer a;
  deliver_call(nullptr, CallMessage{"echo", "{}", 1}, recording(a));
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(a.payload, "command echo not found");
}

TEST(PageCalls, MessagesOfATextChannelAreReadFieldByField) {
  // A call number outside the positive 32-bit range, or not a number, reads as 0: 2147483647 is
  // kept, 2147483648 is not. A bad field leaves the others alone, so the numeric cmd gives nullopt
  // and call stays 1.
  struct Case {
    const char* text;
    std::optional<std::string> cmd, args;
    std::int32_t call;
  } cases[] = {
      {R"({"cmd":"get_state","args":"{}","call":7})", "get_state", "{}", 7},
      {R"({"cmd":"x","args":"{\"a\":1}","call":2147483647})", "x", R"({"a":1})", 2147483647},
      {R"({"cmd":"x","args":"{}","call":2147483648})", "x", "{}", 0},
      {R"({"cmd":"x","args":"{}","call":-3})", "x", "{}", 0},
      {R"({"cmd":"x","args":"{}","call":"7"})", "x", "{}", 0},
      {R"({"cmd":5,"args":{},"call":1})", std::nullopt, std::nullopt, 1},
      {R"(["get_state"])", std::nullopt, std::nullopt, 0},
      {"not json", std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    CallMessage m = parse_call_message(c.text);
    EXPECT_EQ(m.cmd, c.cmd) << c.text;
    EXPECT_EQ(m.args, c.args) << c.text;
    EXPECT_EQ(m.call, c.call) << c.text;
  }
}

TEST(PageCalls, AnswersAndEventsAreScriptsOverTheirPayload) {
  EXPECT_EQ(json::parse(answer_text(true, R"({"a":[1,"x"]})")),
            json::parse(R"({"ok":true,"value":{"a":[1,"x"]}})"));
  // A value goes in as the JSON it already is, but an error is plain text and has to be quoted and
  // escaped.
  EXPECT_EQ(json::parse(answer_text(false, "nope \"quoted\"")),
            json::parse(R"({"ok":false,"error":"nope \"quoted\""})"));
  // A rejection's bad bytes become U+FFFD rather than breaking the answer.
  EXPECT_EQ(json::parse(answer_text(false, "bad \xff"))["error"], "bad \xef\xbf\xbd");
  // The && guard makes the script do nothing in a page that has not defined the function.
  EXPECT_EQ(answer_script(12, answer_text(true, "null")),
            R"(window.__quillAnswer && window.__quillAnswer(12,{"ok":true,"value":null});)");
  EXPECT_EQ(event_script("state", R"({"n":1})"),
            R"(window.__quillDispatch && window.__quillDispatch("state",{"n":1});)");
}

}  // namespace
}  // namespace qb::common
