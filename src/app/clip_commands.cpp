// The clip, tile and board commands of the page.
#include <algorithm>
#include <limits>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "app/commands.h"
#include "board/app.h"
#include "board/clip_rules.h"
#include "board/json_write.h"
#include "board/payload.h"
#include "board/shared.h"
#include "board/store.h"
#include "config/build_config.h"
#include "desktop/board_window.h"
#include "desktop/clipboard.h"

namespace qb {
namespace {

using nlohmann::json;
using platform::Reply;

// The usual tail of a change: the file, the page, then the sync worker.
void saved_and_sent(App& app, bool wake) {
  save_store(app.shared());
  emit_state(app);
  if (wake) wake_sync(app.shared());
}

std::int64_t later_than(std::int64_t now, std::int64_t old) {
  const std::int64_t next = old == std::numeric_limits<std::int64_t>::max() ? old : old + 1;
  return std::max(now, next);
}

const char* build_os() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

const char* build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace

void cmd_get_state(App& app, const json&, Reply& reply) {
  reply.resolve(state_payload(app.shared()));
}

void cmd_hide_panel(App& app, const json&, Reply& reply) {
  app.shared().keepOpen.store(false);
  hide_board(app);
  reply.resolve("null");
}

void cmd_keep_open(App& app, const json& args, Reply& reply) {
  app.shared().keepOpen.store(bool_arg(args, "on"));
  reply.resolve("null");
}

void cmd_paste_text(App& app, const json& args, Reply& reply) {
  if (!write_clipboard_text(app, string_arg(args, "text"))) {
    reply.reject("Could not copy to the clipboard.");
    return;
  }
  hide_board(app);
  if (bool_arg(args, "paste")) start_paste_thread(app, app.shared().pasteTarget.load());
  reply.resolve("null");
}

// What a toggle found, decided under the store lock and answered after it.
enum class Toggle { NotFound, AtLimit, Changed };

void answer_toggle(App& app, Toggle outcome, std::size_t limit, Reply& reply) {
  if (outcome == Toggle::AtLimit) {
    reply.reject("max-pinned:" + std::to_string(limit));
    return;
  }
  if (outcome == Toggle::Changed) saved_and_sent(app, true);
  reply.resolve("null");
}

void cmd_toggle_pin(App& app, const json& args, Reply& reply) {
  Shared& shared = app.shared();
  const std::string& id = string_arg(args, "clientId");
  Toggle outcome = Toggle::Changed;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    auto& clips = shared.store.clips;
    std::size_t pinned = 0;
    std::int64_t smallest = 1;
    for (const Clip& c : clips) {
      if (!c.pinned) continue;
      smallest = pinned == 0 ? c.pinOrder : std::min(smallest, c.pinOrder);
      ++pinned;
    }
    auto it =
        std::find_if(clips.begin(), clips.end(), [&](const Clip& c) { return c.clientId == id; });
    if (it == clips.end()) {
      outcome = Toggle::NotFound;
    } else if (!it->pinned && pinned >= MAX_PINNED_CLIPS) {
      outcome = Toggle::AtLimit;
    } else if (it->pinned) {
      it->pinned = false;
      it->pinOrder = 0;
      it->title.clear();
      it->metaDirty = true;
    } else {
      it->pinned = true;
      // One below the smallest, so that the new pin comes first.
      it->pinOrder = smallest == std::numeric_limits<std::int64_t>::min() ? smallest : smallest - 1;
      it->metaDirty = true;
    }
  }
  answer_toggle(app, outcome, MAX_PINNED_CLIPS, reply);
}

void cmd_set_clip_title(App& app, const json& args, Reply& reply) {
  Shared& shared = app.shared();
  const std::string& id = string_arg(args, "clientId");
  std::string title = clean_clip_title(string_arg(args, "title"));
  bool unchanged = false;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    auto& clips = shared.store.clips;
    auto it = std::find_if(clips.begin(), clips.end(),
                           [&](const Clip& c) { return c.pinned && c.clientId == id; });
    if (it != clips.end()) {
      unchanged = it->title == title;
      if (!unchanged) {
        it->title = std::move(title);
        it->metaDirty = true;
      }
    }
  }
  // Also when no pinned clip has the id: the page gets a fresh state to redraw from.
  if (!unchanged) saved_and_sent(app, true);
  reply.resolve("null");
}

void cmd_reorder_pinned_clips(App& app, const json& args, Reply& reply) {
  Shared& shared = app.shared();
  const json& ids = args.at("ids");
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    auto& clips = shared.store.clips;
    std::unordered_map<std::string_view, Clip*> first_pinned;
    for (Clip& c : clips)
      if (c.pinned) first_pinned.emplace(c.clientId, &c);
    std::int64_t position = 0;
    for (const json& id : ids) {
      auto it = first_pinned.find(id.get_ref<const std::string&>());
      if (it != first_pinned.end() && it->second->pinOrder != position) {
        it->second->pinOrder = position;
        it->second->metaDirty = true;
      }
      ++position;
    }
  }
  saved_and_sent(app, true);
  reply.resolve("null");
}

void cmd_toggle_tile_pin(App& app, const json& args, Reply& reply) {
  Shared& shared = app.shared();
  const std::string& id = string_arg(args, "id");
  Toggle outcome = Toggle::Changed;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    auto& tiles = shared.store.tiles;
    const auto pinned = static_cast<std::size_t>(
        std::count_if(tiles.begin(), tiles.end(), [](const Tile& t) { return t.pinned; }));
    auto it = std::find_if(tiles.begin(), tiles.end(), [&](const Tile& t) { return t.id == id; });
    if (it == tiles.end()) {
      outcome = Toggle::NotFound;
    } else if (!it->pinned && pinned >= MAX_PINNED_TILES) {
      outcome = Toggle::AtLimit;
    } else {
      it->pinned = !it->pinned;
      it->updatedAt = later_than(now_ms(), it->updatedAt);
      it->dirty = true;
      sort_tiles(tiles);
    }
  }
  answer_toggle(app, outcome, MAX_PINNED_TILES, reply);
}

void cmd_reorder_tiles(App& app, const json& args, Reply& reply) {
  Shared& shared = app.shared();
  const json& ids = args.at("ids");
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    const std::int64_t now = now_ms();
    auto& tiles = shared.store.tiles;
    std::unordered_map<std::string_view, std::size_t> first_with_id;
    for (std::size_t i = 0; i < tiles.size(); ++i) first_with_id.emplace(tiles[i].id, i);

    // Named tiles first, in the given order (an id given twice stays twice),
    // then every other tile in its present order.
    // Positions name tiles by id, so each entry is the first tile with that id.
    std::vector<std::size_t> order;
    std::vector<bool> held(tiles.size(), false);
    for (const json& id : ids) {
      auto it = first_with_id.find(id.get_ref<const std::string&>());
      if (it == first_with_id.end()) continue;
      order.push_back(it->second);
      held[it->second] = true;
    }
    for (const Tile& t : tiles) {
      const std::size_t first = first_with_id.at(t.id);
      if (held[first]) continue;
      order.push_back(first);
      held[first] = true;
    }

    for (std::size_t j = 0; j < order.size(); ++j) {
      Tile& t = tiles[order[j]];
      const auto position = static_cast<std::int64_t>(j);
      if (t.sortOrder == position) continue;
      t.sortOrder = position;
      t.updatedAt = later_than(now, t.updatedAt);
      t.dirty = true;
    }
    sort_tiles(tiles);
  }
  saved_and_sent(app, true);
  reply.resolve("null");
}

void cmd_report_context(App& app, const json&, Reply& reply) {
  Shared& shared = app.shared();
  std::string out;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    const Store& store = shared.store;
    out += "{\"apiBase\":";
    append_json_string(out, config::API_BASE);
    out += ",\"appInfo\":{\"app\":";
    append_json_string(out, config::PRODUCT_NAME);
    out += ",\"arch\":";
    append_json_string(out, build_arch());
    out += ",\"clips\":";
    append_json_int(out, static_cast<std::int64_t>(store.clips.size()));
    out += ",\"hotkey\":";
    append_json_string(out, store.settings.hotkey);
    out += ",\"language\":";
    append_json_string(out, store.settings.language);
    out += ",\"os\":";
    append_json_string(out, build_os());
    out += ",\"signedIn\":";
    append_json_bool(out, !store.token.empty());
    out += ",\"status\":";
    {
      std::lock_guard<std::mutex> hold_status(shared.statusLock);
      append_json_string(out, shared.status);
    }
    out += ",\"syncEnabled\":";
    append_json_bool(out, store.settings.syncEnabled);
    out += ",\"tiles\":";
    append_json_int(out, static_cast<std::int64_t>(store.tiles.size()));
    out += ",\"version\":";
    append_json_string(out, config::APP_VERSION);
    out += "},\"token\":";
    append_json_string(out, store.token);
    out += '}';
  }
  reply.resolve(std::move(out));
}

// The server hears of a delete through the sync pass, which sends the pending
// deletes first and keeps each until the server confirms it. Whether the server
// has the clip cannot be told here: its upload may be on the way, or may have
// arrived without its answer. The pending file is written before state.json.
void cmd_delete_clip(App& app, const json& args, Reply& reply) {
  Shared& shared = app.shared();
  const std::string& id = string_arg(args, "clientId");
  bool pending = false;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    Store& store = shared.store;
    const std::size_t before = store.clips.size();
    remove_clip(store.clips, id);
    pending = store.clips.size() != before && !store.token.empty();
    if (pending) {
      add_pending_delete(shared.pendingDeletes, store.token, id);
      save_pending_deletes_locked(shared);
    }
  }
  saved_and_sent(app, pending);
  reply.resolve("null");
}

// The server's clear takes every clip it has; a clip it does not have yet may
// be on its way up, so the cleared clips it may lack are pending deletes too.
void cmd_clear_clips(App& app, const json&, Reply& reply) {
  Shared& shared = app.shared();
  std::string token;
  {
    std::lock_guard<std::mutex> hold(shared.storeLock);
    Store& store = shared.store;
    token = store.token;
    bool pending = false;
    if (!token.empty()) {
      for (const Clip& c : store.clips) {
        if (c.pinned || c.synced) continue;
        add_pending_delete(shared.pendingDeletes, token, c.clientId);
        pending = true;
      }
    }
    if (pending) save_pending_deletes_locked(shared);
    remove_unpinned_clips(store.clips);
  }
  saved_and_sent(app, false);
  if (!token.empty()) start_server_call({ServerCall::Kind::ClearClips, std::move(token), ""});
  reply.resolve("null");
}

}  // namespace qb
