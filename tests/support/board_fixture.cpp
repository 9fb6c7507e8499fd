#include "support/board_fixture.h"

#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "board/clip_rules.h"
#include "board/shared.h"

namespace qb::test {

namespace {

std::filesystem::path fresh_folder() {
#ifdef _WIN32
  // No mkdtemp: a random name, created only if nothing holds it yet.
  for (;;) {
    auto folder = std::filesystem::temp_directory_path() / ("qb-board-" + random_string(12));
    if (std::filesystem::create_directory(folder)) return folder;
  }
#else
  char tmpl[] = "/tmp/qb-board-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  return tmpl;
#endif
}

}  // namespace

BoardFixture::BoardFixture(Store start) {
  dir = fresh_folder();
  app.manage(std::make_shared<Shared>(std::move(start), (dir / "state.json").string(), "Test PC"));
}

BoardFixture::~BoardFixture() { std::filesystem::remove_all(dir); }

Store BoardFixture::store_copy() {
  std::lock_guard<std::mutex> hold(shared().storeLock);
  return shared().store;
}

bool BoardFixture::saved() const { return std::filesystem::exists(dir / "state.json"); }

void BoardFixture::forget_effects() {
  std::filesystem::remove(dir / "state.json");
  fake.clear_events();
  fake.clear_calls();
  take_wake();
}

bool BoardFixture::take_wake() {
  std::lock_guard<std::mutex> hold(shared().syncWakeLock);
  const bool woke = shared().syncWake;
  shared().syncWake = false;
  return woke;
}

std::vector<nlohmann::json> BoardFixture::states() const {
  std::vector<nlohmann::json> out;
  for (const EmittedEvent& e : fake.events_named("state"))
    out.push_back(nlohmann::json::parse(e.json));
  return out;
}

Clip make_clip(std::string id, std::string text, bool pinned, std::int64_t pin_order) {
  Clip c;
  c.clientId = std::move(id);
  c.text = std::move(text);
  c.createdAt = 1700000000000;
  c.deviceName = "Test PC";
  c.deviceId = "dev1";
  c.pinned = pinned;
  c.pinOrder = pin_order;
  return c;
}

Tile make_tile(std::string id, std::int64_t sort_order, bool pinned, std::int64_t updated_at) {
  Tile t;
  t.id = std::move(id);
  t.title = "Title " + t.id;
  t.category = "cat";
  t.text = "tile text";
  t.pinned = pinned;
  t.sortOrder = sort_order;
  t.createdAt = 1000;
  t.updatedAt = updated_at;
  return t;
}

}  // namespace qb::test
