// The sync status text shown on the board; one writer for every caller.
#pragma once

#include <string>

namespace qb {

struct App;

// Stores the text and sends "state" only when it differs from the stored one.
// The caller holds no lock of Shared.
void set_sync_status(App& app, const std::string& text);
// The same, only while the stored token is `token` (checked under the store
// lock, so that a sign-out or sign-in cannot come between). False when it is not.
bool set_sync_status_for(App& app, const std::string& token, const std::string& text);

}  // namespace qb
