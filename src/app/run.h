// The program's entry: hands the configuration and the handlers to the host.
#pragma once

namespace qb {

// Never returns: the process ends inside the event loop.
[[noreturn]] void run(int argc, char** argv);

}  // namespace qb
