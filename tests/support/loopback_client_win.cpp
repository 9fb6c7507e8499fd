/*
 * Implements the same socket calls with Winsock, which has to be started before the first socket
 * is made. The functions that create a socket therefore start it themselves, while sending,
 * receiving and closing rely on a socket that already exists. Socket handles travel as the signed
 * ClientSocket and are cast back at each system call.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "account/sign_in.h"
#include "support/loopback_client.h"

namespace qb::test {

namespace {

SOCKET handle_of(ClientSocket s) { return static_cast<SOCKET>(s); }

void start_winsock() {
  // The static initialiser runs once even with several threads calling. Its result is not
  // reported: if the start fails, socket() fails as well and the caller gets NO_CLIENT or false.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

sockaddr_storage address(HoldAddress which, int* size) {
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
  start_winsock();
  int size = 0;
  const sockaddr_storage to = address(v6 ? HoldAddress::Loopback6 : HoldAddress::Loopback4, &size);
  const SOCKET s = socket(to.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return NO_CLIENT;
  // Winsock takes this limit as a DWORD of milliseconds, not as a timeval, so 30 seconds is
  // 30'000.
  const DWORD limit = 30'000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
  if (connect(s, reinterpret_cast<const sockaddr*>(&to), size) != 0) {
    closesocket(s);
    return NO_CLIENT;
  }
  return static_cast<ClientSocket>(s);
}

void send_bytes(ClientSocket s, const std::string& bytes) {
  // send may accept fewer bytes than offered, so the loop goes on from the first unsent one and
  // gives up on an error.
  for (std::size_t sent = 0; sent < bytes.size();) {
    const int n = send(handle_of(s), bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::size_t receive_chunk(ClientSocket s, char* into, std::size_t size) {
  const int got = recv(handle_of(s), into, static_cast<int>(size), 0);
  // Winsock reports errors and the time limit as a negative result, which becomes 0 here just like
  // an orderly end.
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void close_client(ClientSocket s) {
  // A zero linger time makes closesocket reset the connection and drop unsent data; read the reply
  // first.
  const linger reset{1, 0};
  setsockopt(handle_of(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
             sizeof reset);
  closesocket(handle_of(s));
}

ClientSocket hold_sign_in_port(HoldAddress which, bool reuse_address, bool listening) {
  start_winsock();
  int size = 0;
  const sockaddr_storage at = address(which, &size);
  const SOCKET s = socket(at.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return NO_CLIENT;
  const BOOL yes = TRUE;
  // On Windows this option can let a socket bind a port that another one already holds, which
  // differs from its meaning on POSIX systems.
  if (reuse_address)
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  // Set explicitly so that a socket on the IPv6 any-address leaves the IPv4 port alone.
  const DWORD v6_only = 1;
  if (at.ss_family == AF_INET6)
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6_only),
               sizeof v6_only);
  // With listening false the port is only bound: it is taken, yet nobody accepts on it.
  if (bind(s, reinterpret_cast<const sockaddr*>(&at), size) != 0 ||
      (listening && listen(s, 4) != 0)) {
    closesocket(s);
    return NO_CLIENT;
  }
  return static_cast<ClientSocket>(s);
}

bool ipv6_loopback_available() {
  start_winsock();
  const SOCKET s = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;  // any free port
  const bool ok = bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  closesocket(s);
  return ok;
}

bool use_own_loopback() { return false; }

}  // namespace qb::test
