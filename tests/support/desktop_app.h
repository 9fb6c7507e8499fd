// A set-up application over the fake platform, with its state file in a fresh temp folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "board/app.h"
#include "board/model.h"
#include "support/fake_platform.h"

namespace qb::test {

struct DesktopApp {
  explicit DesktopApp(Store store = Store{});
  ~DesktopApp();
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  Shared& shared() { return app.shared(); }
  Store store_copy();
  // state.json as it is on disk now (empty when missing).
  std::string state_file();
  // The program started again on the same folder: the files read as set-up
  // reads them, into a new Shared. Nothing of the old one's memory is kept.
  void restart();

  std::filesystem::path dir;
  FakePlatform fake;
  App app{fake.platform()};
};

}  // namespace qb::test
