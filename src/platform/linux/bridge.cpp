// The seam's page bridge over the page's web view.
#include "platform/linux/lx.h"
#include "platform/linux/web_view.h"

namespace qb::lx {

void LinuxBridge::set_command_handler(std::function<bool(PageCall&)> handler) {
  loop_.call_on_main([&] { page_host().command = std::move(handler); });
}

bool LinuxBridge::emit(const std::string& event, std::string json_text) {
  emit_to_page(event, std::move(json_text));
  return true;
}

void LinuxBridge::when_drawn(std::function<void()> done) { when_page_drawn(std::move(done)); }

}  // namespace qb::lx
