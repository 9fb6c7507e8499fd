// The sync status text shown on the board; one writer for every caller.
#pragma once

#include <string>

namespace qb {

struct App;

// Stores the text and sends "state" only when it differs from the stored one.
// The caller holds no lock of Shared.
void set_sync_status(App& app, const std::string& text);

}  // namespace qb
