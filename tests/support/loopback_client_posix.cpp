/*
 * Implements the socket half of the test client with POSIX calls, and the move into a separate
 * network with Linux namespaces. Both connecting and holding the port build their target through
 * one address helper, so they agree on port and family. Failures come back as NO_CLIENT, 0 or
 * false, and a socket opened on the way is closed first.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "account/sign_in.h"
#include "support/loopback_client.h"

namespace qb::test {

namespace {

int fd_of(ClientSocket s) { return static_cast<int>(s); }

sockaddr_storage address(HoldAddress which, socklen_t* size) {
  sockaddr_storage out{};
  if (which == HoldAddress::Loopback4 || which == HoldAddress::Any4) {
    auto* a = reinterpret_cast<sockaddr_in*>(&out);
    a->sin_family = AF_INET;
    a->sin_port = htons(SIGN_IN_PORT);
    a->sin_addr.s_addr = htonl(which == HoldAddress::Any4 ? INADDR_ANY : INADDR_LOOPBACK);
    *size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&out);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(SIGN_IN_PORT);
    a->sin6_addr = which == HoldAddress::Any6 ? in6addr_any : in6addr_loopback;
    *size = sizeof *a;
  }
  return out;
}

}  // namespace

ClientSocket connect_sign_in_port(bool v6) {
  socklen_t size = 0;
  const sockaddr_storage to = address(v6 ? HoldAddress::Loopback6 : HoldAddress::Loopback4, &size);
  const int fd = socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return NO_CLIENT;
  timeval limit{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), size) != 0) {
    close(fd);
    return NO_CLIENT;
  }
  return fd;
}

// Loops because send may take only part of the bytes. On an error the rest is dropped silently,
// and the caller notices through the missing reply.
void send_bytes(ClientSocket s, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would end the
    // test process.
    const ssize_t n = send(fd_of(s), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::size_t receive_chunk(ClientSocket s, char* into, std::size_t size) {
  const ssize_t got = recv(fd_of(s), into, size, 0);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void close_client(ClientSocket s) {
  // Linger on with zero seconds makes close send a reset and discard unsent data, so the reply
  // must be read before this.
  const linger reset{1, 0};
  setsockopt(fd_of(s), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd_of(s));
}

ClientSocket hold_sign_in_port(HoldAddress which, bool reuse_address, bool listening) {
  socklen_t size = 0;
  const sockaddr_storage at = address(which, &size);
  const int fd = socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return NO_CLIENT;
  const int yes = 1;
  if (reuse_address) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // Without this, a socket on the IPv6 any-address could take the IPv4 port too, and Any6 would
  // hold more than its name says.
  if (at.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  // A socket bound but not listening still occupies the port, while connections to it are refused.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&at), size) != 0 ||
      (listening && listen(fd, 4) != 0)) {
    close(fd);
    return NO_CLIENT;
  }
  return fd;
}

bool ipv6_loopback_available() {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;  // any free port
  const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

bool use_own_loopback() {
  // Opened before unshare, because afterwards this path names the new network and the way back
  // would be lost.
  const int machine = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (machine < 0) return false;
  if (unshare(CLONE_NEWNET) != 0) {
    close(machine);
    return false;
  }
  // A new network has its loopback down.
  bool up = false;
  // No data goes through this socket; the interface ioctls just need one to work on.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first, so that setting IFF_UP leaves the others as they were.
    if (ioctl(fd, SIOCGIFFLAGS, &lo) == 0) {
      lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
      up = ioctl(fd, SIOCSIFFLAGS, &lo) == 0;
    }
    close(fd);
  }
  // Without a loopback the tests could reach nothing: back to the machine's.
  if (!up && setns(machine, CLONE_NEWNET) != 0) std::abort();
  close(machine);
  return up;
}

}  // namespace qb::test
