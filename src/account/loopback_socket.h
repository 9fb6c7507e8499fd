// The few socket calls the sign-in listener makes, over POSIX sockets or Winsock:
// the one place where the two systems differ. Every socket made here is
// non-blocking and not inherited by programs the process starts (the browser
// among them), so only this process ever holds the port.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qb {

// A descriptor, or a Winsock SOCKET, in one integer type.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle NO_SOCKET = -1;

enum class LoopbackFamily { V4, V6 };

enum class BindOutcome {
  Bound,
  Busy,         // another socket holds the address and port
  Unavailable,  // this machine has no such loopback address (no IPv6, for example)
};

// Binds 127.0.0.1 or [::1] (IPv6 only, so the two never overlap) with the port for
// this socket alone, and listens. On Bound, *out is the listening socket.
BindOutcome listen_on_loopback(LoopbackFamily family, int port, SocketHandle* out);

enum class AcceptOutcome {
  Client,
  NoneWaiting,       // nothing to take now (also a client that went away before it was taken)
  OutOfDescriptors,  // the process or system has no descriptor left for it
  Broken,            // the listening socket itself failed
};

AcceptOutcome accept_client(SocketHandle listener, SocketHandle* client);

struct SocketWatch {
  SocketHandle socket = NO_SOCKET;
  bool read = false;
  bool write = false;
  // Filled in by wait_for_sockets:
  bool readable = false;  // bytes, the peer's end or an error: a read tells which
  bool writable = false;
  bool failed = false;  // an error or a hang-up on the socket
};

// Waits at most `longest` until one of the watched sockets is ready; false when the
// wait itself failed.
bool wait_for_sockets(std::vector<SocketWatch>& watches, std::chrono::milliseconds longest);

// >0: bytes moved; 0: the peer ended its side (receive only); IO_WOULD_BLOCK: none
// now; IO_FAILED: the connection is gone.
inline constexpr long IO_WOULD_BLOCK = -1;
inline constexpr long IO_FAILED = -2;
long receive_some(SocketHandle socket, char* into, std::size_t size);
long send_some(SocketHandle socket, const char* bytes, std::size_t size);

void close_socket(SocketHandle socket);
// Closes with a reset: no wait after it on this side (TIME_WAIT), nothing more sent.
void reset_socket(SocketHandle socket);

// How many connections the listener may hold at once: well below the process's
// descriptor limit, so the rest of the program always has descriptors to work with.
std::size_t connection_cap();

}  // namespace qb
