// A signed-in program over the fake platform and an in-memory product server:
// the store holds the token the server knows, and passes go to the server on loopback.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "account/api.h"
#include "account/sync.h"
#include "support/desktop_app.h"
#include "support/product_server.h"

namespace qb::test {

inline constexpr const char* SYNC_TOKEN = "tok-a";
inline constexpr const char* SYNC_EMAIL = "ana@example.com";
inline constexpr const char* SYNC_DEVICE = "desk-a";
inline constexpr const char* OTHER_DEVICE = "desk-b";

// Signed in, sync on, cursor 0, nothing else.
Store signed_in_store();
// A clip made on this PC: not yet on the server unless `synced`.
Clip local_clip(std::string id, std::string text, std::int64_t created_at, bool synced = false);

struct SyncHarness {
  explicit SyncHarness(Store store = signed_in_store());

  std::optional<ApiError> pass() {
    return sync_once(desk.app, desk.shared(), SYNC_TOKEN, endpoint);
  }
  Store store() { return desk.store_copy(); }
  template <typename Change>
  void change_store(Change change) {
    std::lock_guard<std::mutex> hold(desk.shared().storeLock);
    change(desk.shared().store);
  }
  std::size_t events(const std::string& name) const { return desk.fake.events_named(name).size(); }
  std::vector<std::string> toasts() const;
  // One page call through the dispatcher on the calling thread, as the user makes
  // it; the server calls the command hands off are dropped. True when it resolved.
  bool page_call(const std::string& name, const nlohmann::json& args = nlohmann::json::object());
  // Runs `work` (a pass, a cycle) on a thread of its own while the server holds the
  // nth request to the route; `during` runs on the calling thread meanwhile.
  template <typename Work, typename During>
  auto held_at(const std::string& route, int nth, Work work, During during) {
    server.hold(route, nth);
    auto running = std::async(std::launch::async, work);
    const bool held = server.wait_held();
    EXPECT_TRUE(held) << route << " #" << nth << " never came";
    if (held) during();
    server.let_go();
    return running.get();
  }
  // A clip published by another device of the account; returns the server's cursor.
  std::int64_t clip_from_elsewhere(const std::string& id, const std::string& text,
                                   std::int64_t created_at = 1700000000000);

  ProductServer server;
  DesktopApp desk;
  SyncServer endpoint;
};

}  // namespace qb::test
