#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/fatal.h"
#include "platform/linux/lx.h"
#include "platform/loop_common.h"

namespace qb::lx {

namespace {

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void LinuxLoop::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                  drop_posted);
}

void LinuxLoop::call_on_main(const std::function<void()>& fn) {
  // Before run_host there is no loop yet: the one thread is the main thread.
  if (on_main_thread() || host().main_thread == std::thread::id()) {
    fn();
    return;
  }
  platform::post_and_wait(*this, fn);
}

void LinuxLoop::spawn_task(std::function<void()> fn) { qb::start_detached(std::move(fn)); }

bool LinuxLoop::on_main_thread() const { return std::this_thread::get_id() == host().main_thread; }

void LinuxLoop::exit(int code) {
  // Ends the process from the main thread, between events: worker threads
  // are never joined, so no static clean-up may run under them.
  post([code] {
    std::fflush(nullptr);
    ::_exit(code);
  });
}

void LinuxLoop::restart(int code) {
  post([code] {
    std::fflush(nullptr);
    std::vector<char*> args;
    for (auto& a : host().argv) args.push_back(a.data());
    args.push_back(nullptr);
    // The recorded path: after an update /proc/self/exe is the replaced, old image.
    const std::string& path = executable_path();
    ::execv(path.empty() ? "/proc/self/exe" : path.c_str(), args.data());
    std::fprintf(stderr, "restart failed; exiting\n");
    ::_exit(code);
  });
}

}  // namespace qb::lx
