#include "app/run.h"

#include <pthread.h>

#include <string>
#include <vector>

#include "app/commands.h"
#include "app/setup.h"
#include "base/fatal.h"
#include "board/app.h"
#include "desktop/app_config.h"
#include "desktop/shortcut.h"
#include "desktop/tray.h"
#include "platform/host.h"

namespace qb {

namespace {

constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

void* build_context(void* out) {
  *static_cast<platform::HostConfig*>(out) = host_config();
  return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack, not on the main thread's.
platform::HostConfig context_on_large_stack() {
  platform::HostConfig config;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES) != 0)
    fatal("cannot prepare the context thread");
  if (pthread_create(&thread, &attr, build_context, &config) != 0)
    fatal("cannot start the context thread");
  pthread_attr_destroy(&attr);
  if (pthread_join(thread, nullptr) != 0) fatal("cannot wait for the context thread");
  return config;
}

}  // namespace

void run(int argc, char** argv) {
  // Lives for the whole process: handlers and worker threads keep references to it.
  static App* app = new App(platform::host_platform());
  const std::vector<std::string> args(argv, argv + argc);

  platform::HostHooks hooks;
  hooks.second_instance = [](const std::vector<std::string>& second_args, const std::string& cwd) {
    on_second_instance(*app, second_args, cwd);
  };
  hooks.command = [](platform::PageCall& call) { return command_dispatch(*app, call); };
  hooks.setup = [args] {
    app->os.shortcuts.set_handler([](const platform::Hotkey& hotkey, platform::KeyState state) {
      on_hotkey(*app, hotkey, state);
    });
    return setup_app(*app, args);
  };
  hooks.quit = [] { quit_program(*app); };
  hooks.display_lost = [] {
    // A save in progress finishes first; the lock is never released, as the process ends next.
    app->shared().storeLock.lock();
  };
  platform::run_host(argc, argv, context_on_large_stack(), std::move(hooks));
}

}  // namespace qb
