// The memory floor of the board: the program's own host (the hidden window with the
// configured web view, the embedded page under its policy, the engine's settings),
// nothing else of the program, handed the state of a state file once, as the page
// asks for it at load. What the program costs above this is its own.
//   board_floor <state.json>   (an empty or missing file: an empty history)
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "board/payload.h"
#include "board/shared.h"
#include "board/store.h"
#include "desktop/app_config.h"
#include "platform/host.h"

int main(int argc, char** argv) {
  qb::Store store;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    if (!text.empty() && !qb::read_store(text, store, error)) {
      std::fprintf(stderr, "board_floor: %s: %s\n", argv[1], error.c_str());
      return 1;
    }
  }
  static auto* shared = new qb::Shared(std::move(store), "/nonexistent/state.json", "bench");
  qb::platform::HostConfig config = qb::host_config();
  // Its own identity, so it never hands over to (or takes) a running program.
  config.identifier = "com.norvexa.quillboard.floor";
  qb::platform::HostHooks hooks;
  hooks.command = [](qb::platform::PageCall& call) {
    call.reply.resolve(call.name == "get_state" ? qb::state_payload(*shared) : "null");
    return true;
  };
  hooks.setup = [] { return std::string(); };
  hooks.second_instance = [](const std::vector<std::string>&, const std::string&) {};
  hooks.display_lost = [] {};
  char* args[] = {argv[0], nullptr};
  qb::platform::run_host(1, args, config, std::move(hooks));
}
