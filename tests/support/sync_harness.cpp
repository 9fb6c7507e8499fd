/*
 * Builds the signed-in state that sync tests start from and drives page commands against a local
 * server. The constructor gives the server the same token, email and device that signed_in_store
 * puts in the default store, so both sides agree before the first pass.
 */
#include "support/sync_harness.h"

#include "app/commands.h"

namespace qb::test {

Store signed_in_store() {
  Store store;
  store.deviceId = SYNC_DEVICE;
  store.token = SYNC_TOKEN;
  store.email = SYNC_EMAIL;
  store.firstRunDone = true;
  return store;
}

Clip local_clip(std::string id, std::string text, std::int64_t created_at, bool synced) {
  Clip clip;
  clip.clientId = std::move(id);
  clip.text = std::move(text);
  clip.createdAt = created_at;
  clip.deviceName = "PC · me";
  clip.deviceId = SYNC_DEVICE;
  clip.synced = synced;
  return clip;
}

// The endpoint needs server.base(), which works because the header declares server before
// endpoint, and members are built in declaration order.
SyncHarness::SyncHarness(Store store)
    : desk(std::move(store)),
      endpoint{server.base(),
               ApiTimeouts{std::chrono::milliseconds(3000), std::chrono::milliseconds(5000)}} {
  server.add_token(SYNC_TOKEN, SYNC_EMAIL, SYNC_DEVICE, "PC · me");
}

bool SyncHarness::page_call(const std::string& name, const nlohmann::json& args) {
  set_server_call_starter([](const ServerCall&) {});
  int resolved = 0, answers = 0;
  // The reply holds the counters by reference, so the command must answer before this method
  // returns; the check below expects exactly one answer, resolved or rejected.
  platform::PageCall call{name, args.dump(), platform::Reply([&](bool ok, std::string) {
                            ++answers;
                            resolved += ok ? 1 : 0;
                          })};
  EXPECT_TRUE(command_dispatch(desk.app, call)) << name;
  set_server_call_starter(nullptr);
  EXPECT_EQ(answers, 1) << name;
  return resolved == 1;
}

std::vector<std::string> SyncHarness::toasts() const {
  std::vector<std::string> out;
  // The payload is itself a JSON string, so parsing removes its quotes and escapes.
  for (const EmittedEvent& e : desk.fake.events_named("toast"))
    out.push_back(nlohmann::json::parse(e.json).get<std::string>());
  return out;
}

std::int64_t SyncHarness::clip_from_elsewhere(const std::string& id, const std::string& text,
                                              std::int64_t created_at) {
  return server.add_clip(SYNC_EMAIL, nlohmann::json{{"clientId", id},
                                                    {"text", text},
                                                    {"createdAt", created_at},
                                                    {"deviceId", OTHER_DEVICE},
                                                    {"deviceName", "Other PC"}});
}

}  // namespace qb::test
