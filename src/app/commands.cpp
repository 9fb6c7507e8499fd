/*
 * Takes each call from the page, finds its command in a fixed table, checks the JSON arguments
 * against that entry and runs the command's function. command_dispatch drives the path through
 * find_command and check_args, so a body starts only after its declared arguments have passed;
 * string_arg and bool_arg then read them and end the process if a body asks for something the
 * table did not check. Server calls that need no answer leave through g_starter, by default on a
 * detached thread, and can be redirected by swapping that pointer.
 */
#include "app/commands.h"

#include "account/api.h"
#include "base/fatal.h"
#include "base/threads.h"
#include "board/app.h"
#include "config/build_config.h"

namespace qb {
namespace {

using platform::Reply;

// The 24 commands with their arguments, in the order the arguments are read.
constexpr CommandSpec kCommands[] = {
    {"get_state", cmd_get_state, {}, 0},
    {"hide_panel", cmd_hide_panel, {}, 0},
    {"paste_text", cmd_paste_text, {{"text", ArgType::String}, {"paste", ArgType::Boolean}}, 2},
    {"toggle_pin", cmd_toggle_pin, {{"clientId", ArgType::String}}, 1},
    {"set_clip_title",
     cmd_set_clip_title,
     {{"clientId", ArgType::String}, {"title", ArgType::String}},
     2},
    {"reorder_pinned_clips", cmd_reorder_pinned_clips, {{"ids", ArgType::StringArray}}, 1},
    {"toggle_tile_pin", cmd_toggle_tile_pin, {{"id", ArgType::String}}, 1},
    {"reorder_tiles", cmd_reorder_tiles, {{"ids", ArgType::StringArray}}, 1},
    {"report_context", cmd_report_context, {}, 0},
    {"keep_open", cmd_keep_open, {{"on", ArgType::Boolean}}, 1},
    {"delete_clip", cmd_delete_clip, {{"clientId", ArgType::String}}, 1},
    {"clear_clips", cmd_clear_clips, {}, 0},
    {"set_setting", cmd_set_setting, {{"key", ArgType::String}, {"value", ArgType::Any}}, 2},
    {"sign_in", cmd_sign_in, {}, 0},
    {"sign_out", cmd_sign_out, {}, 0},
    {"open_link", cmd_open_link, {{"which", ArgType::String}}, 1},
    {"unlock", cmd_unlock, {{"pin", ArgType::String}}, 1},
    {"set_pin", cmd_set_pin, {{"pin", ArgType::String}, {"current", ArgType::OptionalString}}, 2},
    {"disable_pin", cmd_disable_pin, {{"current", ArgType::String}}, 1},
    {"forgot_pin", cmd_forgot_pin, {{"erase", ArgType::Boolean}}, 1},
    {"lock_now", cmd_lock_now, {}, 0},
    {"check_updates", cmd_check_updates, {}, 0},
    {"install_update", cmd_install_update, {}, 0},
    {"dismiss_update", cmd_dismiss_update, {}, 0},
};

// Any accepts every value, null included, but check_args still demands that the key is present. An
// empty array passes as StringArray, since no item fails the test.
bool has_type(const nlohmann::json& value, ArgType type) {
  switch (type) {
    case ArgType::String:
      return value.is_string();
    case ArgType::Boolean:
      return value.is_boolean();
    case ArgType::OptionalString:
      return value.is_string() || value.is_null();
    case ArgType::Any:
      return true;
    case ArgType::StringArray:
      if (!value.is_array()) return false;
      for (const auto& item : value)
        if (!item.is_string()) return false;
      return true;
  }
  // The switch has no default label, so a compiler can warn when a new ArgType is left out; this
  // line serves only values outside the enumerators.
  return false;
}

// Each phrase completes "must be " in the text built by check_args, so it carries its own article.
const char* type_words(ArgType type) {
  switch (type) {
    case ArgType::String:
      return "a string";
    case ArgType::Boolean:
      return "a boolean";
    case ArgType::StringArray:
      return "an array of strings";
    case ArgType::OptionalString:
      return "a string or null";
    case ArgType::Any:
      return "a JSON value";
  }
  return "";
}

void run_server_call(const ServerCall& call) {
  switch (call.kind) {
    case ServerCall::Kind::ClearClips:
      api_clear_clips(config::API_BASE, call.token);
      return;
    case ServerCall::Kind::Logout:
      api_logout(config::API_BASE, call.token);
      return;
  }
}

// The call owns its copies and never touches Shared.
void start_on_own_thread(const ServerCall& call) {
  start_detached([call] { run_server_call(call); });
}

// Every start_server_call goes through this pointer, and it is never null: set_server_call_starter
// puts start_on_own_thread back when given null.
ServerCallStarter g_starter = start_on_own_thread;

}  // namespace

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : kCommands)
    if (spec.name == name) return &spec;
  return nullptr;
}

// Checks in table order and stops at the first failure; keys the table does not declare are
// ignored. For toggle_pin, {"clientId": 5} gives: toggle_pin: the argument "clientId" must be a
// string.
std::string check_args(const CommandSpec& spec, const nlohmann::json& args) {
  for (int i = 0; i < spec.argCount; ++i) {
    const ArgSpec& arg = spec.args[i];
    auto it = args.find(arg.key);
    if (it == args.end()) {
      // Only OptionalString may be absent, so a body that declares one must handle both a missing
      // key and a null.
      if (arg.type == ArgType::OptionalString) continue;
      return std::string(spec.name) + ": the argument \"" + std::string(arg.key) + "\" is missing";
    }
    if (!has_type(*it, arg.type))
      return std::string(spec.name) + ": the argument \"" + std::string(arg.key) + "\" must be " +
             type_words(arg.type);
  }
  return "";
}

bool command_dispatch(App& app, platform::PageCall& call) {
  const CommandSpec* spec = find_command(call.name);
  if (!spec) return false;
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so takes the same rejection as a JSON array or null. Commands without arguments need an object
  // too, such as {}.
  nlohmann::json args = nlohmann::json::parse(call.args_json, nullptr, false);
  if (!args.is_object()) {
    call.reply.reject(std::string(spec->name) + ": the arguments must be a JSON object");
    return true;
  }
  std::string bad = check_args(*spec, args);
  if (!bad.empty()) {
    call.reply.reject(std::move(bad));
    return true;
  }
  // args is a local of this function, so a body that answers later must copy what it needs before
  // it returns.
  spec->fn(app, args, call.reply);
  // A synchronous body answers before it returns; an asynchronous one has
  // moved the reply into its task. Either way nothing is left unanswered.
  if (!call.reply.answered()) fatal(std::string("command left unanswered: ") + call.name);
  return true;
}

// The reference points into args and is valid only as long as that JSON value lives unchanged.
const std::string& string_arg(const nlohmann::json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    fatal("command argument is not a checked text: " + std::string(key));
  return it->get_ref<const std::string&>();
}

bool bool_arg(const nlohmann::json& args, std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_boolean())
    fatal("command argument is not a checked boolean: " + std::string(key));
  return it->get<bool>();
}

void answer_null_or(platform::Reply& reply, const std::string& error) {
  if (error.empty())
    reply.resolve("null");
  else
    reply.reject(error);
}

void start_server_call(const ServerCall& call) { g_starter(call); }

void set_server_call_starter(ServerCallStarter starter) {
  g_starter = starter ? starter : start_on_own_thread;
}

}  // namespace qb
