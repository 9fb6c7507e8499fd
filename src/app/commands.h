// The page's commands: one dispatcher and one function per command.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace qb {

struct App;

// Arguments are checked against the command table before a body runs, so a
// body may read every argument it declares with the declared JSON type.
using CommandFn = void (*)(App& app, const nlohmann::json& args, platform::Reply& reply);

// True when a command took the call; it then answers it exactly once.
// False (the call untouched) when no command has the name: the bridge rejects it.
bool command_dispatch(App& app, platform::PageCall& call);

enum class ArgType { String, Boolean, StringArray, OptionalString, Any };

struct ArgSpec {
  std::string_view key;
  ArgType type = ArgType::String;
};

struct CommandSpec {
  std::string_view name;
  CommandFn fn = nullptr;
  ArgSpec args[2];
  int argCount = 0;
};

// The command with exactly this name (byte for byte), or null.
const CommandSpec* find_command(std::string_view name);

// The rejection text for the first missing or mistyped argument, or the empty
// text when every argument has its declared type.
std::string check_args(const CommandSpec& spec, const nlohmann::json& args);

// The server calls that commands hand off: each runs on a thread of its own,
// is never joined, and its outcome is dropped. (A deleted clip goes to the
// server with the sync pass, which keeps it until the server confirms.)
struct ServerCall {
  enum class Kind { ClearClips, Logout };
  Kind kind = Kind::ClearClips;
  std::string token;
  std::string clientId;
};
void start_server_call(const ServerCall& call);
// Tests swap the starter for a recorder, so that no call leaves the machine.
using ServerCallStarter = void (*)(const ServerCall& call);
void set_server_call_starter(ServerCallStarter starter);

// Arguments the dispatcher has checked against the table; one that is missing
// or of another type here is an internal fault.
const std::string& string_arg(const nlohmann::json& args, std::string_view key);
bool bool_arg(const nlohmann::json& args, std::string_view key);
// Answers null when error is empty, else rejects with the error text.
void answer_null_or(platform::Reply& reply, const std::string& error);

// Clips, tiles and the board.
void cmd_get_state(App&, const nlohmann::json&, platform::Reply&);
void cmd_hide_panel(App&, const nlohmann::json&, platform::Reply&);
void cmd_paste_text(App&, const nlohmann::json&, platform::Reply&);
void cmd_toggle_pin(App&, const nlohmann::json&, platform::Reply&);
void cmd_set_clip_title(App&, const nlohmann::json&, platform::Reply&);
void cmd_reorder_pinned_clips(App&, const nlohmann::json&, platform::Reply&);
void cmd_toggle_tile_pin(App&, const nlohmann::json&, platform::Reply&);
void cmd_reorder_tiles(App&, const nlohmann::json&, platform::Reply&);
void cmd_report_context(App&, const nlohmann::json&, platform::Reply&);
void cmd_keep_open(App&, const nlohmann::json&, platform::Reply&);
void cmd_delete_clip(App&, const nlohmann::json&, platform::Reply&);
void cmd_clear_clips(App&, const nlohmann::json&, platform::Reply&);
// Settings.
void cmd_set_setting(App&, const nlohmann::json&, platform::Reply&);
// Account, links and updates.
void cmd_sign_in(App&, const nlohmann::json&, platform::Reply&);
void cmd_sign_out(App&, const nlohmann::json&, platform::Reply&);
void cmd_open_link(App&, const nlohmann::json&, platform::Reply&);
void cmd_check_updates(App&, const nlohmann::json&, platform::Reply&);
void cmd_install_update(App&, const nlohmann::json&, platform::Reply&);
void cmd_dismiss_update(App&, const nlohmann::json&, platform::Reply&);
// PIN lock.
void cmd_unlock(App&, const nlohmann::json&, platform::Reply&);
void cmd_set_pin(App&, const nlohmann::json&, platform::Reply&);
void cmd_disable_pin(App&, const nlohmann::json&, platform::Reply&);
void cmd_forgot_pin(App&, const nlohmann::json&, platform::Reply&);
void cmd_lock_now(App&, const nlohmann::json&, platform::Reply&);

}  // namespace qb
