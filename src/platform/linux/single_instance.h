// The single instance's pieces: one copy per state folder, whatever the display.
// A copy is alive while it holds an fcntl lock on a file in the state folder (the
// kernel drops it when the process dies, and it holds over a network home); the
// socket only carries a later start's arguments to it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/util.h"

namespace qb::lx {

// A hand-over is small: arguments and a working folder. Anything longer is refused.
constexpr std::size_t HANDOVER_MAX_BYTES = 16 * 1024;
// One deadline per connection for the whole message, however it trickles in.
constexpr std::chrono::milliseconds HANDOVER_DEADLINE{1000};

enum class InstanceLock { taken, held, unavailable };
// Tries the lock on state_dir/instance.lock. `taken`: *fd holds it for as long as it
// stays open (the running copy keeps it for its whole life). `unavailable`: the file
// cannot be made (a read-only folder) or the file system offers no locks (an NFS mount
// without a lock manager); the socket alone then tells whether a copy runs.
InstanceLock take_instance_lock(int state_dir_fd, int* fd);

// Where the hand-over socket lives: a folder only this user can write, reached
// through dir_fd (never through its path again), and the socket's name in it.
struct Rendezvous {
  int dir_fd = -1;
  std::string name;
};
// The state folder itself when this user, and only this user, can write it;
// otherwise a private folder of this user under $XDG_RUNTIME_DIR (or /tmp), with a
// socket name for this state folder. None when neither is safe.
std::optional<Rendezvous> rendezvous_for(int state_dir_fd, const std::string& identifier);

// Listens at the rendezvous, replacing a socket file that a dead copy left there; the
// caller holds the lock, so no live copy listens on it. -1 on failure.
int listen_for_handovers(const Rendezvous& at);

// Serves hand-overs on a thread of its own: each connection of this user gets
// HANDOVER_DEADLINE for its whole message, then it is dropped. deliver runs on that
// thread with every complete, well-formed hand-over whose sender is still waiting.
void serve_handovers(int listener, std::function<void(Handover)> deliver);

// Tells the copy listening at `at`; true once it has taken the message. False when
// nothing of this user listens there or it does not answer by the deadline.
bool hand_over(const Rendezvous& at, const std::string& message,
               std::chrono::steady_clock::time_point deadline);

// A start's hand-over message, its trailing arguments left out when they would not fit.
std::string handover_message(std::vector<std::string> args, const std::string& cwd);

}  // namespace qb::lx
