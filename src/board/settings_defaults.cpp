#include "board/model.h"

namespace qb {

Settings default_settings() { return Settings{}; }

}  // namespace qb
