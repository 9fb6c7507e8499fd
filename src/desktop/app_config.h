// The application context the host builds the program from: identity, the
// board window "main", the page's content security policy.
#pragma once

#include <string>
#include <string_view>

#include "platform/host.h"

namespace qb {

// Scheme, host and port of an address ("https://a.example/x" -> "https://a.example").
std::string url_origin(std::string_view url);
std::string content_security_policy();
platform::HostConfig host_config();

}  // namespace qb
