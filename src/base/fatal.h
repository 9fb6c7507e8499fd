// Internal faults end the whole process at once: no unwinding, no clean-up,
// so no thread ever finds a lock left behind by a failed holder.
#pragma once

#include <string_view>

namespace qb {

[[noreturn]] void fatal(std::string_view message);

}  // namespace qb
