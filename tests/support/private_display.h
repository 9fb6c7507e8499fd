// A private X server (Xvfb) for a test suite, so tests never touch the user's own
// session: its clipboard, its shortcuts, its keyboard layout.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace qb::test {

struct PrivateDisplay {
  pid_t pid = -1;
  std::string name;  // ":N", for DISPLAY or XOpenDisplay
};

// Starts Xvfb (-noreset, no TCP) and waits until it accepts clients. screen is Xvfb's
// "WxHxD" for screen 0, or empty for its default. None when Xvfb is missing or does
// not come up.
std::optional<PrivateDisplay> start_private_display(const std::string& screen = "");

// Ends the server and reaps it; nothing when none runs.
void stop_private_display(std::optional<PrivateDisplay>& display);

}  // namespace qb::test
