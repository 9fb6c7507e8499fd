// One HTTP exchange as the program's clients see it, whichever system carries it:
// the API client's transport above the seam and the Windows layer's WinHTTP core
// below it speak the same request and answer.
#pragma once

#include <cstddef>
#include <string>

namespace qb {

struct HttpRequest {
  std::string url;
  const std::string* body = nullptr;  // POST with this JSON body; null: GET
  std::string authorization;          // the header's whole value; empty: no header
  std::size_t maxBody = 0;            // the answer's body after decoding; longer: failed
};

struct HttpAnswer {
  // resolution, connection, TLS, time-out, broken transfer, scheme refused, body too long
  bool failed = false;
  long status = 0;
  bool redirected = false;  // the answer names a target (Location), resolved in `location`
  std::string location;
  std::string body;
};

}  // namespace qb
