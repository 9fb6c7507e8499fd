// Worker threads: detached, never joined; a thread that cannot start is fatal.
#pragma once

#include <functional>

namespace qb {

void start_detached(std::function<void()> body);

}  // namespace qb
