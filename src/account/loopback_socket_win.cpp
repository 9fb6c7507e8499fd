// The listener's socket calls on Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "account/loopback_socket.h"
#include "base/fatal.h"

namespace qb {

namespace {

SOCKET handle_of(SocketHandle s) { return static_cast<SOCKET>(s); }

// The process's Winsock stays started: the listener may be opened many times.
void start_winsock() {
  // A function-local static is initialised once even when threads race here, and its result is
  // kept for later calls.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) fatal("Winsock could not be started");
}

// Winsock reports errors through WSAGetLastError, not errno. An interrupted call is treated like
// one that would block: the caller polls and tries again.
bool would_block(int error) { return error == WSAEWOULDBLOCK || error == WSAEINTR; }

}  // namespace

// Gives the same outcomes as the POSIX version: *out is written only on Bound, and a socket that
// fails later on is closed here.
BindOutcome listen_on_loopback(LoopbackFamily family, int port, SocketHandle* out) {
  start_winsock();
  const int domain = family == LoopbackFamily::V4 ? AF_INET : AF_INET6;
  // WSA_FLAG_OVERLAPPED is what plain socket() would set too. The no-inherit flag keeps child
  // processes from getting a copy of the handle, which could hold the port after the listener
  // closed it.
  const SOCKET s = WSASocketW(domain, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    return WSAGetLastError() == WSAEAFNOSUPPORT ? BindOutcome::Unavailable : BindOutcome::Busy;
  }
  // Exclusive use, never SO_REUSEADDR: no other socket may bind the port while the
  // listener holds it, so the browser's requests reach no one else.
  const BOOL yes = TRUE;
  u_long non_blocking = 1;
  // Exclusive use has to be set before bind to have effect. If either call fails, bind is skipped
  // and bound keeps SOCKET_ERROR.
  bool ok = setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                       sizeof yes) == 0 &&
            ioctlsocket(s, FIONBIO, &non_blocking) == 0;
  int bound = SOCKET_ERROR;
  if (family == LoopbackFamily::V4) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (ok) bound = bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<u_short>(port));
    addr.sin6_addr = in6addr_loopback;
    // Winsock takes this option as a DWORD. Like exclusive use, it is set before bind.
    const DWORD v6_only = 1;
    ok = ok && setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6_only),
                          sizeof v6_only) == 0;
    if (ok) bound = bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  }
  if (bound != 0 || listen(s, 64) != 0) {
    // Read before closesocket, which may replace the thread's last error.
    const int error = WSAGetLastError();
    closesocket(s);
    // Only a failed bind can mean that the address does not exist here. A port held by another
    // socket, or a failed listen, is Busy.
    return bound != 0 && (error == WSAEADDRNOTAVAIL || error == WSAEAFNOSUPPORT)
               ? BindOutcome::Unavailable
               : BindOutcome::Busy;
  }
  *out = static_cast<SocketHandle>(s);
  return BindOutcome::Bound;
}

AcceptOutcome accept_client(SocketHandle listener, SocketHandle* client) {
  const SOCKET s = accept(handle_of(listener), nullptr, nullptr);
  if (s != INVALID_SOCKET) {
    // An accepted socket takes its listener's non-blocking mode, but say so anyway.
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    // accept has no flag for this, so inheritance is switched off afterwards.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    *client = static_cast<SocketHandle>(s);
    return AcceptOutcome::Client;
  }
  // The first group ends this round of accepting and the caller polls again. With OutOfDescriptors
  // it pauses before the next try, and with Broken it stops serving.
  switch (WSAGetLastError()) {
    case WSAEWOULDBLOCK:
    case WSAEINTR:
    case WSAECONNRESET:  // the client reset its connection before it was taken
      return AcceptOutcome::NoneWaiting;
    case WSAEMFILE:
    case WSAENOBUFS:
      return AcceptOutcome::OutOfDescriptors;
    default:
      return AcceptOutcome::Broken;
  }
}

bool wait_for_sockets(std::vector<SocketWatch>& watches, std::chrono::milliseconds longest) {
  std::vector<WSAPOLLFD> polled(watches.size());
  for (std::size_t i = 0; i < watches.size(); ++i) {
    polled[i].fd = handle_of(watches[i].socket);
    // POLLIN on Windows also includes POLLRDBAND, for priority data; only ordinary data matters
    // here.
    polled[i].events = static_cast<SHORT>((watches[i].read ? POLLRDNORM : 0) |
                                          (watches[i].write ? POLLWRNORM : 0));
    polled[i].revents = 0;
  }
  const int ready =
      WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), static_cast<INT>(longest.count()));
  // Any failure ends the caller's serving loop, which then tells the sign-in thread that no more
  // requests will come.
  if (ready == SOCKET_ERROR) return false;
  for (std::size_t i = 0; i < watches.size(); ++i) {
    const SHORT got = polled[i].revents;
    watches[i].failed = (got & (POLLERR | POLLNVAL)) != 0;
    // A hang-up counts as readable so that recv can report the end of the stream; an error sets
    // both flags so that the next call on the socket meets it.
    watches[i].readable = (got & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    watches[i].writable = (got & (POLLWRNORM | POLLERR)) != 0;
  }
  return true;
}

long receive_some(SocketHandle s, char* into, std::size_t size) {
  // Winsock takes an int length. The listener reads in chunks of at most 4096 bytes, so the cast
  // loses nothing. A result of 0 means the peer has finished sending.
  const int got = recv(handle_of(s), into, static_cast<int>(size), 0);
  if (got >= 0) return got;
  return would_block(WSAGetLastError()) ? IO_WOULD_BLOCK : IO_FAILED;
}

long send_some(SocketHandle s, const char* bytes, std::size_t size) {
  const int sent = send(handle_of(s), bytes, static_cast<int>(size), 0);
  if (sent >= 0) return sent;
  return would_block(WSAGetLastError()) ? IO_WOULD_BLOCK : IO_FAILED;
}

void close_socket(SocketHandle s) { closesocket(handle_of(s)); }

void reset_socket(SocketHandle s) {
  // Linger on with zero seconds turns closesocket into a reset: unsent data is dropped and no
  // TIME_WAIT is left to hold the port.
  const linger reset{1, 0};
  setsockopt(handle_of(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
             sizeof reset);
  closesocket(handle_of(s));
}

// Windows has no small per-process limit on sockets; the cap keeps the listener's
// share of the process's handles as small as on Linux.
std::size_t connection_cap() { return 32; }

}  // namespace qb
