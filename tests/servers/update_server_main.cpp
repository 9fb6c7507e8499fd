// The release endpoints for the end-to-end cases: endpoint 1 on PORT1, endpoint 2 on
// PORT2, both serving PACKAGE with the signature file SIG. Prints "ready" once both
// listen; a port that is taken ends it with a message and exit code 1.
//   qb_update_server PACKAGE SIG PORT1 PORT2
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "support/update_server.h"

namespace {

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PACKAGE SIG PORT1 PORT2\n", argv[0]);
    return 2;
  }
  const std::string package = read_all(argv[1]);
  const std::string signature = read_all(argv[2]);
  if (package.empty() || signature.empty()) {
    std::fprintf(stderr, "update server: cannot read the package or its signature\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the server threads inherit the mask
  try {
    std::unique_ptr<qb::test::UpdateServer> servers[2];
    for (int i = 0; i < 2; ++i) {
      servers[i] = std::make_unique<qb::test::UpdateServer>(std::stoi(argv[3 + i]));
      servers[i]->set_package({package.begin(), package.end()}, signature);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
