/*
 * Frames and parses HTTP by hand on top of the socket calls the platform files supply. A GET is
 * built as text, sent on a fresh connection, read back until the answer is complete, and the
 * connection is closed before the parsed reply is returned.
 */
#include "support/loopback_client.h"

namespace qb::test {

// The leading line break makes the name match only at the start of a header line. Four is added
// for that break and the ": ", so the value begins right after them.
std::string HttpReply::header(const std::string& name) const {
  const std::size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const std::size_t from = at + name.size() + 4;
  return head.substr(from, head.find("\r\n", from) - from);
}

HttpReply read_reply(ClientSocket s) {
  HttpReply reply;
  std::string raw;
  char chunk[4096];
  std::size_t head_end = std::string::npos;
  std::size_t length = std::string::npos;
  for (std::size_t got; (got = receive_chunk(s, chunk, sizeof chunk)) > 0;) {
    raw.append(chunk, got);
    if (head_end == std::string::npos && (head_end = raw.find("\r\n\r\n")) != std::string::npos) {
      const std::size_t at = raw.find("\r\nContent-Length: ");
      // 18 is the length of the searched text itself, line break and trailing space included, so
      // the number starts there.
      if (at != std::string::npos && at < head_end) length = std::stoul(raw.substr(at + 18));
    }
    if (length != std::string::npos && raw.size() >= head_end + 4 + length) break;
  }
  // An answer cut off before its blank line, or not HTTP/1.1, leaves status at 0.
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  // The last header keeps its line break, which header() needs to find where the value ends.
  reply.head = raw.substr(0, head_end + 2);
  reply.contentType = reply.header("Content-Type");
  reply.body = raw.substr(head_end + 4);
  return reply;
}

HttpReply exchange_bytes(const std::string& request, bool v6) {
  const ClientSocket s = connect_sign_in_port(v6);
  if (s == NO_CLIENT) return {};
  send_bytes(s, request);
  HttpReply reply = read_reply(s);
  close_client(s);
  return reply;
}

HttpReply http_get(const std::string& target, const std::string& method,
                   const std::string& extra_headers, const std::string& host) {
  return exchange_bytes(method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" +
                        extra_headers + "Connection: close\r\n\r\n");
}

}  // namespace qb::test
