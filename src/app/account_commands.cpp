// The account, link and update commands of the page.
#include <memory>
#include <mutex>

#include "account/sign_in.h"
#include "account/sync_status.h"
#include "account/updater.h"
#include "app/commands.h"
#include "board/app.h"
#include "board/payload.h"
#include "board/shared.h"
#include "board/store.h"
#include "config/build_config.h"
#include "desktop/tray.h"

namespace qb {

using nlohmann::json;
using platform::Reply;

void cmd_sign_in(App& app, const json&, Reply& reply) {
  answer_null_or(reply, start_sign_in(app, false));
}

void cmd_sign_out(App& app, const json&, Reply& reply) {
  Shared& shared = app.shared();
  std::string token;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    Store& store = shared.store;
    token.swap(store.token);
    store.email.clear();
    store.tiles.clear();
    // The clips stay; the next account gets them all uploaded.
    for (Clip& c : store.clips) c.synced = false;
    store.cursor = 0;
  }
  save_store(shared);
  set_sync_status(app, "Signed out");
  emit_state(app);
  refresh_tray(app);
  if (!token.empty()) start_server_call({ServerCall::Kind::Logout, std::move(token), ""});
  reply.resolve("null");
}

static const char* link_address(const std::string& which) {
  if (which == "extension") return config::LINK_EXTENSION;
  if (which == "privacy") return config::LINK_PRIVACY;
  if (which == "norvexa") return config::LINK_MAKER;
  return config::LINK_PRODUCT;
}

void cmd_open_link(App& app, const json& args, Reply& reply) {
  // A browser that cannot be started is not the page's concern.
  (void)app.os.opener.open_url(link_address(string_arg(args, "which")));
  reply.resolve("null");
}

namespace {

// The two asynchronous commands: the page's call is answered when the task ends.
void check_updates_task(App& app, Reply reply) {
  answer_null_or(reply, check_for_update(app, true));
}

// A successful install restarts the program: the page is never answered.
void install_update_task(App& app, Reply reply) {
  if (std::string failed = install_update(app); !failed.empty()) reply.reject(failed);
}

}  // namespace

void cmd_check_updates(App& app, const json&, Reply& reply) {
  auto held = std::make_shared<Reply>(std::move(reply));
  app.os.loop.spawn_task([&app, held] { check_updates_task(app, std::move(*held)); });
}

void cmd_install_update(App& app, const json&, Reply& reply) {
  auto held = std::make_shared<Reply>(std::move(reply));
  app.os.loop.spawn_task([&app, held] { install_update_task(app, std::move(*held)); });
}

void cmd_dismiss_update(App& app, const json&, Reply& reply) {
  Shared& shared = app.shared();
  {
    std::lock_guard<std::mutex> hold(shared.updateLock);
    shared.update.dismissed = true;
  }
  emit_state(app);
  reply.resolve("null");
}

}  // namespace qb
