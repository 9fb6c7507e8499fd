// The listener's socket calls on POSIX sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "account/loopback_socket.h"

namespace qb {

namespace {

int fd_of(SocketHandle s) { return static_cast<int>(s); }

}  // namespace

// Writes *out only on Bound. Every other return leaves no descriptor open, so the caller has
// nothing to close.
BindOutcome listen_on_loopback(LoopbackFamily family, int port, SocketHandle* out) {
  const int domain = family == LoopbackFamily::V4 ? AF_INET : AF_INET6;
  const int fd = socket(domain, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // EAFNOSUPPORT means the system lacks this address family, which the caller accepts for IPv6.
  // Any other failure, such as no free descriptor, counts as Busy.
  if (fd < 0) return errno == EAFNOSUPPORT ? BindOutcome::Unavailable : BindOutcome::Busy;
  const int yes = 1;
  // A port left in TIME_WAIT by the last sign-in can be bound again at once; on
  // Linux this never lets two sockets listen on one port. SO_REUSEPORT, which
  // would, is never set.
  bool ok = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0;
  // Stays -1 when an option could not be set: bind is then skipped and the failure takes the same
  // cleanup path as a failed bind.
  int bound = -1;
  if (family == LoopbackFamily::V4) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (ok) bound = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<std::uint16_t>(port));
    addr.sin6_addr = in6addr_loopback;
    // Has to be set before bind. It keeps this socket to IPv6, apart from the IPv4 listener on the
    // same port.
    ok = ok && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes) == 0;
    if (ok) bound = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  }
  if (bound != 0 || listen(fd, 64) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    close(fd);
    // EADDRNOTAVAIL is what bind gives when IPv6 exists but ::1 is not configured. A port in use
    // (EADDRINUSE) or a failed listen is Busy.
    return bound != 0 && (error == EADDRNOTAVAIL || error == EAFNOSUPPORT)
               ? BindOutcome::Unavailable
               : BindOutcome::Busy;
  }
  *out = fd;
  return BindOutcome::Bound;
}

AcceptOutcome accept_client(SocketHandle listener, SocketHandle* client) {
  // Linux does not pass the listener's O_NONBLOCK on to accepted sockets, so both flags are asked
  // for here. A blocking client would stall the one thread that serves all connections.
  const int fd = accept4(fd_of(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd >= 0) {
    *client = fd;
    return AcceptOutcome::Client;
  }
  // These errors concern one connection or one call, not the listener, so the caller simply polls
  // again.
  switch (errno) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:  // a firewall rule refused this one
      return AcceptOutcome::NoneWaiting;
    // The connection stays queued and the listener stays readable, so the caller pauses accepting
    // instead of spinning.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptOutcome::OutOfDescriptors;
    default:
      return AcceptOutcome::Broken;
  }
}

bool wait_for_sockets(std::vector<SocketWatch>& watches, std::chrono::milliseconds longest) {
  std::vector<pollfd> polled(watches.size());
  for (std::size_t i = 0; i < watches.size(); ++i) {
    polled[i].fd = fd_of(watches[i].socket);
    polled[i].events =
        static_cast<short>((watches[i].read ? POLLIN : 0) | (watches[i].write ? POLLOUT : 0));
  }
  // poll takes a negative timeout as "wait forever"; the caller clamps its value to zero or more.
  const int ready = poll(polled.data(), polled.size(), static_cast<int>(longest.count()));
  // A signal counts as a round without events: the result flags keep the values they came in with.
  if (ready < 0) return errno == EINTR;
  for (std::size_t i = 0; i < watches.size(); ++i) {
    const short got = polled[i].revents;
    watches[i].failed = (got & (POLLERR | POLLNVAL)) != 0;
    // A hang-up counts as readable so that the next recv sees the end of the stream. An error sets
    // both flags, so whichever call comes next picks it up.
    watches[i].readable = (got & (POLLIN | POLLHUP | POLLERR)) != 0;
    watches[i].writable = (got & (POLLOUT | POLLERR)) != 0;
  }
  return true;
}

long receive_some(SocketHandle s, char* into, std::size_t size) {
  const ssize_t got = recv(fd_of(s), into, size, 0);
  if (got >= 0) return static_cast<long>(got);
  // An interrupted call is reported like an empty socket; the caller returns to polling and tries
  // again. A return of 0 means the peer has finished sending.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? IO_WOULD_BLOCK : IO_FAILED;
}

long send_some(SocketHandle s, const char* bytes, std::size_t size) {
  // MSG_NOSIGNAL: a browser that went away is no reason for SIGPIPE.
  const ssize_t sent = send(fd_of(s), bytes, size, MSG_NOSIGNAL);
  if (sent >= 0) return static_cast<long>(sent);
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? IO_WOULD_BLOCK : IO_FAILED;
}

void close_socket(SocketHandle s) { close(fd_of(s)); }

void reset_socket(SocketHandle s) {
  // Linger on with zero seconds makes close drop unsent data and send a reset, which leaves no
  // TIME_WAIT on this side.
  const linger reset{1, 0};
  setsockopt(fd_of(s), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd_of(s));
}

std::size_t connection_cap() {
  rlimit limit{};
  // A limit of 256 gives 8; one of 64 gives 2, which is raised to 4.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 32;
  // A thirty-second of the limit, between 4 and 32: 32 at the usual 1,024.
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 32, 4, 32);
}

}  // namespace qb
