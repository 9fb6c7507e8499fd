// A raw HTTP client of the sign-in port, and sockets that hold the port the ways
// another program might, on POSIX sockets or Winsock: the bytes sent are exactly
// the test's, so malformed and hostile requests can be made too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qb::test {

using ClientSocket = std::intptr_t;
inline constexpr ClientSocket NO_CLIENT = -1;

struct HttpReply {
  int status = 0;  // 0: no answer
  std::string head;
  std::string contentType;
  std::string body;
  // The value of the first header of that name (exact case), or empty.
  std::string header(const std::string& name) const;
};

// Connects to the sign-in port on 127.0.0.1, or [::1]; NO_CLIENT when refused.
// Receives wait at most 30 s, so a hung listener fails the test instead of stalling it.
ClientSocket connect_sign_in_port(bool v6 = false);
void send_bytes(ClientSocket s, const std::string& bytes);
// Reads one answer: up to its Content-Length, or to the listener's close.
HttpReply read_reply(ClientSocket s);
// What one receive got: bytes, or 0 at the end or on an error (or the 30 s limit).
std::size_t receive_chunk(ClientSocket s, char* into, std::size_t size);
// Closes with a reset, so the listener's side never waits in TIME_WAIT.
void close_client(ClientSocket s);

// One request on a connection of its own.
HttpReply exchange_bytes(const std::string& request, bool v6 = false);
HttpReply http_get(const std::string& target, const std::string& method = "GET",
                   const std::string& extra_headers = "",
                   const std::string& host = "localhost:47123");

enum class HoldAddress { Loopback4, Any4, Loopback6, Any6 };
// A socket of another program bound to the sign-in port; NO_CLIENT when it cannot
// be bound (for [::1], when this machine has no IPv6).
ClientSocket hold_sign_in_port(HoldAddress address, bool reuse_address, bool listening);
// Whether this machine can bind [::1] at all.
bool ipv6_loopback_available();

// Moves this process, while it has no other thread, into a network of its own whose
// loopback is up, so that other programs and test runs on the machine neither hold
// the fixed port nor see it held. False where the system does not allow that (no
// privilege, or Windows): the process stays on the machine's loopback.
bool use_own_loopback();

}  // namespace qb::test
