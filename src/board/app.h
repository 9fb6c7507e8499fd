// The application handle: the platform and the one Shared instance, which
// setup_app hands over once. Every command, handler and thread reaches Shared
// through it.
#pragma once

#include <memory>

#include "base/fatal.h"
#include "board/shared.h"
#include "platform/platform.h"

namespace qb {

struct App {
  explicit App(platform::Platform& p) : os(p) {}
  platform::Platform& os;

  Shared& shared() const {
    if (!shared_) fatal("Shared asked for before set-up");
    return *shared_;
  }
  std::shared_ptr<Shared> shared_handle() const { return shared_; }
  void manage(std::shared_ptr<Shared> s) { shared_ = std::move(s); }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace qb
