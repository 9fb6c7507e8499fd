/*
 * Launches Xvfb as a child process and learns its display number through a pipe. Xvfb picks a free
 * display itself, so parallel suites do not collide. A started server must be handed to the stop
 * function, which ends and reaps it.
 */
#include "support/private_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace qb::test {

std::optional<PrivateDisplay> start_private_display(const std::string& screen) {
  int fds[2];
  // The write end has to survive exec, so the pipe is made without close-on-exec.
  if (pipe(fds) != 0) return std::nullopt;
  const std::string fd = std::to_string(fds[1]);
  std::vector<const char*> argv = {"Xvfb", "-displayfd", fd.c_str()};
  if (!screen.empty()) argv.insert(argv.end(), {"-screen", "0", screen.c_str()});
  argv.insert(argv.end(), {"-noreset", "-nolisten", "tcp", nullptr});
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execvp("Xvfb", const_cast<char* const*>(argv.data()));
    // _exit skips the exit handlers copied from the test process.
    _exit(127);
  }
  // With the parent's write end closed, a dying Xvfb ends the read at once.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return std::nullopt;
  }
  // Xvfb writes its display number once it accepts clients.
  std::string number;
  char c;
  // The 10 seconds apply to each byte awaited.
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  return PrivateDisplay{pid, ":" + number};
}

void stop_private_display(std::optional<PrivateDisplay>& display) {
  if (!display) return;
  kill(display->pid, SIGTERM);
  waitpid(display->pid, nullptr, 0);
  display.reset();
}

}  // namespace qb::test
