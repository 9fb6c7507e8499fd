// The settings command: one key changed, with its effects, through apply_setting.
#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "base/fatal.h"
#include "board/app.h"
#include "desktop/setting_effects.h"

namespace qb {

void cmd_set_setting(App& app, const nlohmann::json& args, platform::Reply& reply) {
  auto value = args.find("value");
  if (value == args.end()) fatal("set_setting called without its checked value");
  answer_null_or(reply, apply_setting(app, string_arg(args, "key"), *value));
}

}  // namespace qb
