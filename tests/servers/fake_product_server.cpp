// The in-memory product server as a program of its own, for the end-to-end tests:
//   fake_product_server PORT [--log]
// Listens on 127.0.0.1:PORT (a port that is taken is an error, exit code 2),
// prints one "listening" line when ready and serves until it is killed. It is
// driven over HTTP through the routes under /control/ (GET /control/help lists them).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include "support/product_server.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::atoi(argv[1]) <= 0 || std::atoi(argv[1]) > 65535) {
    std::cerr << "usage: fake_product_server PORT [--log]\n\n"
              << qb::test::ProductServer::control_help() << "\n";
    return 1;
  }
  qb::test::ProductServerOptions options;
  options.port = std::atoi(argv[1]);
  options.control = true;
  options.log = argc > 2 && std::strcmp(argv[2], "--log") == 0;
  try {
    qb::test::ProductServer server(options);
    std::cout << "listening on " << server.origin() << std::endl;
    for (;;) pause();
  } catch (const std::exception& e) {
    std::cerr << "fake_product_server: " << e.what() << "\n";
    return 2;
  }
}
