/*
 * Gives a test an application over a fake platform and a temporary folder of its own, and lets it
 * look at the store in memory and on disk or start again from the file.
 */
#include "support/desktop_app.h"

#include <fstream>
#include <random>
#include <sstream>

#include "board/store.h"

namespace qb::test {

namespace fs = std::filesystem;

DesktopApp::DesktopApp(Store store) {
  std::random_device rd;
  dir = fs::temp_directory_path() / ("qb-desktop-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(dir);
  fake.appDataDir = dir.string();
  app.manage(std::make_shared<Shared>(std::move(store), (dir / "state.json").string(), "PC · me"));
}

DesktopApp::~DesktopApp() {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

Store DesktopApp::store_copy() {
  std::lock_guard<std::mutex> hold(shared().storeLock);
  return shared().store;
}

std::string DesktopApp::state_file() {
  std::ifstream in(dir / "state.json", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only the Shared is replaced. The fake stays as it is, so its recorded calls, clipboard and
// fields carry over.
void DesktopApp::restart() {
  const std::string path = (dir / "state.json").string();
  app.manage(std::make_shared<Shared>(load_store(path).store, path, "PC · me"));
}

}  // namespace qb::test
