// The page's commands: one dispatcher and one function per command.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace qb {

struct App;

// Arguments are checked against the command table before a body runs, so a
// body may read every argument it declares with the declared JSON type.
using CommandFn = void (*)(App& app, const nlohmann::json& args, platform::Reply& reply);

// True when a command took the call; it then answers it exactly once.
bool command_dispatch(App& app, platform::PageCall& call);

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
