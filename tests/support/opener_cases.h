// The opener's contract, one table for every system's filter: only web, mail
// and phone addresses reach the system's opener.
#pragma once

namespace qb::test {

struct OpenerCase {
  const char* url;
  bool allowed;
};

inline constexpr OpenerCase kOpenerCases[] = {
    {"https://norvexa.com/", true},
    {"HTTP://example.com", true},
    {"mailto:someone@example.com", true},
    {"tel:+631234", true},
    {"https:no-slashes", false},
    {"file:///etc/passwd", false},
    {"file:///C:/Windows/System32/calc.exe", false},
    {"C:\\Windows\\System32\\calc.exe", false},
    {"calc.exe", false},
    {"/usr/bin/xterm", false},
    {"--help", false},
    {"javascript:alert(1)", false},
    {"ms-settings:", false},
    {"ftp://x", false},
    // A control character could end the address early for the opener or the browser.
    {"https://example.com/\r\nx", false},
    {"https://example.com/\tx", false},
    {"", false},
};

}  // namespace qb::test
